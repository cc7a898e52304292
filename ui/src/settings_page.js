// The Settings page and the mode and quality cards of the Devices page: they show the stored record
// and every change goes straight back into it.
import { getVersion, invoke, opener } from './bridge.js';
import { DEFAULT_SETTINGS, loadSettings, saveSettings } from './stored_settings.js';

/** @typedef {{ maxSize: number, bitRate: number, maxFps: number }} QualityPreset */

/** @type {Readonly<Record<string, QualityPreset>>} */
export const PRESETS = Object.freeze({
  smooth: { maxSize: 1024, bitRate: 4000000, maxFps: 60 },
  balanced: { maxSize: 1920, bitRate: 8000000, maxFps: 60 },
  sharp: { maxSize: 0, bitRate: 16000000, maxFps: 60 },
});

// Control id → the `UiSettings` key it shows.
const SELECTS = [
  ['opt-size', 'maxSize'],
  ['opt-bitrate', 'bitRate'],
  ['opt-fps', 'maxFps'],
];
const SWITCHES = [
  ['opt-awake', 'stayAwake'],
  ['opt-screenoff', 'screenOff'],
  ['opt-touches', 'showTouches'],
  ['opt-lock', 'lockOnClose'],
  ['opt-audio', 'audio'],
  ['opt-audiodup', 'audioDup'],
  ['opt-ontop', 'onTop'],
  ['opt-autoupdate', 'autoUpdate'],
];

const byId = (id) => document.getElementById(id);

function presetMatches(preset, settings) {
  return preset.maxSize === settings.maxSize
    && preset.bitRate === settings.bitRate
    && preset.maxFps === settings.maxFps;
}

// Shows the stored record in the controls and marks the cards that match it.
export function renderSettings() {
  const settings = loadSettings();
  for (const [id, key] of SELECTS) byId(id).value = String(settings[key]);
  for (const [id, key] of SWITCHES) byId(id).checked = settings[key] === true;
  // The phone-side copy of the sound only matters while the sound comes here; its stored value is kept.
  byId('opt-audiodup').disabled = settings.audio === false;
  for (const card of byId('presets').querySelectorAll('.choice')) {
    const preset = PRESETS[card.dataset.preset];
    markCard(card, Boolean(preset) && presetMatches(preset, settings));
  }
  for (const card of byId('modes').querySelectorAll('.choice')) {
    markCard(card, (card.dataset.mode === 'control') === settings.control);
  }
}

// A card's choice shows by its class and, for assistive technology, by `aria-pressed`, which the markup
// carries from the start: this WebKit maps the pressed state only when the attribute was there at load.
function markCard(card, on) {
  card.classList.toggle('on', on);
  card.setAttribute('aria-pressed', on ? 'true' : 'false');
}

// Stores the stored record overlaid with `change`, so every change writes the whole record.
export function updateSettings(change) {
  saveSettings({ ...loadSettings(), ...change });
  renderSettings();
}

async function revealFolder(command) {
  try {
    await opener.revealItemInDir(await invoke(command));
  } catch {
    // A folder that cannot be found or shown leaves nothing to act on.
  }
}

function onPresetClick(event) {
  const card = event.target.closest('.choice');
  if (!card || !Object.hasOwn(PRESETS, card.dataset.preset)) return;
  updateSettings({ ...PRESETS[card.dataset.preset] });
}

function onModeClick(event) {
  const card = event.target.closest('.choice');
  if (!card) return;
  updateSettings({ control: card.dataset.mode === 'control' });
}

export function initSettingsPage() {
  for (const [id, key] of SELECTS) {
    byId(id).addEventListener('change', (event) => updateSettings({ [key]: Number(event.target.value) }));
  }
  for (const [id, key] of SWITCHES) {
    byId(id).addEventListener('change', (event) => updateSettings({ [key]: event.target.checked }));
  }
  byId('reset-settings').addEventListener('click', () => {
    saveSettings({ ...DEFAULT_SETTINGS });
    renderSettings();
  });
  byId('open-shots').addEventListener('click', () => revealFolder('screenshot_dir'));
  byId('open-recs').addEventListener('click', () => revealFolder('recording_dir'));
  byId('presets').addEventListener('click', onPresetClick);
  byId('modes').addEventListener('click', onModeClick);
  renderSettings();
}

// Fills the folder rows and the version line; run each time the page is shown. The three requests
// run side by side and nobody waits for them.
export function loadSettingsPage() {
  invoke('screenshot_dir').then(
    (path) => { byId('shot-dir').textContent = path; },
    () => { byId('shot-dir').textContent = 'Pictures/Velacast'; },
  );
  getVersion().then((version) => { byId('update-version').textContent = `Velacast ${version}`; }, () => {});
  invoke('recording_dir').then(
    (path) => { byId('rec-dir').textContent = path; },
    () => { byId('rec-dir').textContent = 'Movies/Velacast'; },
  );
}
