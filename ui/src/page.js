// The page's start: wires every view and page, subscribes to the native events and starts the poll.
import { pinBanner } from './banner.js';
import { listen } from './bridge.js';
import { initDevicesPage, pollDevices, refreshDevices } from './devices.js';
import { renderIcons } from './icons.js';
import { fitCanvas, initToolbar, onAudioStatus, onRecordingStopped, onSessionEnded, startMirror } from './mirror.js';
import { initSettingsPage } from './settings_page.js';
import { startPulses } from './pulse.js';
import { reloadNotice } from './reload_notice.js';
import { loadSettings } from './stored_settings.js';
import { initUpdater } from './updater.js';
import { showPage } from './views.js';

const POLL_INTERVAL_MS = 2000;

function onNavClick(event) {
  const button = event.target.closest('button');
  if (button?.dataset.page) showPage(button.dataset.page);
}

function onGotoClick(event) {
  const link = event.target.closest('[data-goto]');
  if (!link) return;
  event.preventDefault();
  showPage(link.dataset.goto);
}

// Runs once, after the document has been parsed.
export function initPage() {
  renderIcons();
  initSettingsPage();
  initDevicesPage({ startMirror });
  initToolbar();
  initUpdater(() => loadSettings().autoUpdate);
  document.getElementById('nav').addEventListener('click', onNavClick);
  document.addEventListener('click', onGotoClick);
  new ResizeObserver(() => fitCanvas()).observe(document.getElementById('stage'));
  listen('session-ended', (event) => onSessionEnded(event.payload));
  listen('recording-stopped', (event) => onRecordingStopped(event.payload));
  listen('audio-status', (event) => onAudioStatus(event.payload));
  startPulses();
  // Before the native side hears of the listens above: it holds the news of what the reload ended (a
  // saved recording) until then, and that news joins the notice.
  const notice = reloadNotice(location.search);
  if (notice) pinBanner(notice);
  // The timer runs for the page's life; the poll itself is skipped while the list is off screen or while
  // the previous call has not answered.
  refreshDevices();
  setInterval(pollDevices, POLL_INTERVAL_MS);
}
