import './style.css';
import { initPage } from './page.js';

initPage();
