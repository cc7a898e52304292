// The About page: static text, plus the version that the shell reports.
import { getVersion } from './bridge.js';

// Shows the running version in the pill; a failed query leaves the pill as it was.
export function loadAboutPage() {
  getVersion().then((version) => {
    document.getElementById('about-version').textContent = `Version ${version}`;
  }, () => {});
}
