// Switching between the two views (home and mirror) and between the home view's four pages.
import { loadAboutPage } from './about_page.js';
import { forgetDevicesHtml, refreshDevices } from './devices.js';
import { loadSettingsPage } from './settings_page.js';

// Shows the view `home` or `mirror` and hides the other.
export function showView(name) {
  document.getElementById('shell').hidden = name !== 'home';
  document.getElementById('mirror').hidden = name !== 'mirror';
}

// Shows one page of the home view, marks its nav button (for the eye and, through `aria-current`, for
// assistive technology) and loads what the page needs. Every nav button carries `aria-current` in the
// markup from the start, since this WebKit maps an ARIA state only when the attribute was there at load.
export function showPage(name) {
  for (const page of document.querySelectorAll('section.page')) page.hidden = page.dataset.page !== name;
  for (const button of document.querySelectorAll('#nav button')) {
    const shown = button.dataset.page === name;
    button.classList.toggle('on', shown);
    button.setAttribute('aria-current', shown ? 'page' : 'false');
  }
  document.getElementById('content').scrollTop = 0;
  if (name === 'about') loadAboutPage();
  if (name === 'settings') loadSettingsPage();
  if (name === 'devices') {
    forgetDevicesHtml();
    refreshDevices();
  }
}
