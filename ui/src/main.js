import './style.css';
import { initPage } from './page.js';

// A module script runs once the document has been parsed.
initPage();
