// The update flow: the automatic daily check, Check now, the update bar and the installation.
import { process, updater } from './bridge.js';

export const UPDATE_INTERVAL_MS = 86400000;
export const LAST_CHECK_KEY = 'update-last-check';
export const CHECK_TIMEOUT_MS = 15000;
export const AUTO_CHECK_DELAY_MS = 5000;

let pendingUpdate = null;
let installing = false;

const byId = (id) => document.getElementById(id);

// Shows `text` in the Settings page's status line; Check now is off while a check runs or an update installs.
export function setUpdateStatus(text, busy) {
  byId('update-status').textContent = text;
  byId('update-check').disabled = busy || installing;
}

export function showUpdateBar(update) {
  byId('update-text').textContent = `Velacast ${update.version} is available.`;
  byId('update-bar').hidden = false;
}

function readStamp() {
  try {
    const text = localStorage.getItem(LAST_CHECK_KEY);
    return text === null || text === '' ? 0 : Number(text);
  } catch {
    return 0;
  }
}

function writeStamp(now) {
  try {
    localStorage.setItem(LAST_CHECK_KEY, String(now));
  } catch {
    // Storage that cannot be written only means the next start checks again.
  }
}

// One check; `manual` when the user asked for it.
export async function checkForUpdates(manual) {
  if (installing) return;
  setUpdateStatus('Checking for updates…', true);
  let update;
  try {
    update = await updater.check(CHECK_TIMEOUT_MS);
  } catch (error) {
    const text = String(error);
    if (text.toLowerCase().includes('endpoint')) setUpdateStatus('Updates are not set up in this build.', false);
    else if (manual) setUpdateStatus(`Could not check for updates: ${text}`, false);
    else setUpdateStatus('Could not check for updates.', false);
    return;
  }
  pendingUpdate = update ?? null;
  writeStamp(Date.now());
  if (pendingUpdate) {
    showUpdateBar(pendingUpdate);
    setUpdateStatus(`Version ${pendingUpdate.version} is ready to install.`, false);
  } else {
    setUpdateStatus('You have the latest version.', false);
  }
}

// The bar's text while the package downloads: with a percentage when the size is known.
export function progressText(version, received, total) {
  if (total === 0) return `Downloading Velacast ${version}…`;
  return `Downloading Velacast ${version}… ${Math.round((received * 100) / total)}%`;
}

export async function installUpdate() {
  if (!pendingUpdate || installing) return;
  const update = pendingUpdate;
  installing = true;
  byId('update-now').disabled = true;
  byId('update-later').hidden = true;
  let total = 0;
  let received = 0;
  const onEvent = ({ event, data }) => {
    if (event === 'Started') {
      total = data?.contentLength ?? 0;
    } else if (event === 'Progress') {
      received += data.chunkLength;
      byId('update-text').textContent = progressText(update.version, received, total);
    } else if (event === 'Finished') {
      byId('update-text').textContent = 'Installing…';
    }
  };
  try {
    await updater.downloadAndInstall(update, onEvent);
    await process.relaunch();
  } catch (error) {
    installing = false;
    byId('update-now').disabled = false;
    byId('update-later').hidden = false;
    byId('update-text').textContent = `The update failed: ${error}`;
  }
}

// Runs once at start. `autoUpdateOn` answers whether automatic checks are on.
export function initUpdater(autoUpdateOn) {
  byId('update-now').addEventListener('click', () => installUpdate());
  byId('update-later').addEventListener('click', () => { byId('update-bar').hidden = true; });
  byId('update-check').addEventListener('click', () => checkForUpdates(true));
  setUpdateStatus('', false);
  const last = readStamp();
  if (autoUpdateOn() && Date.now() - last > UPDATE_INTERVAL_MS) {
    setTimeout(() => checkForUpdates(false), AUTO_CHECK_DELAY_MS);
  }
}
