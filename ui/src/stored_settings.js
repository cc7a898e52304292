// The user's mirroring choices, kept in the webview's local storage as one JSON record.

const STORAGE_KEY = 'settings';

/**
 * @typedef {object} UiSettings
 * @property {number} maxSize longest side of the video in pixels; 0 is the phone's own size
 * @property {number} bitRate video bit rate in bits per second
 * @property {number} maxFps highest frame rate
 * @property {boolean} stayAwake keep the phone awake while plugged in
 * @property {boolean} screenOff turn the phone's screen off during a session
 * @property {boolean} control Mirror & Control (true) or Mirror Only (false)
 * @property {boolean} showTouches the phone shows touches
 * @property {boolean} lockOnClose lock the phone when mirroring ends
 * @property {boolean} onTop the mirror window starts always on top
 * @property {boolean} audio play the phone's sound on the computer
 * @property {boolean} audioDup keep the sound playing on the phone too
 * @property {boolean} autoUpdate check for updates automatically
 */

// The key order here is the order in which the record is written.
/** @type {Readonly<UiSettings>} */
export const DEFAULT_SETTINGS = Object.freeze({
  maxSize: 1920,
  bitRate: 8000000,
  maxFps: 60,
  stayAwake: true,
  screenOff: false,
  control: true,
  showTouches: false,
  lockOnClose: false,
  onTop: false,
  audio: true,
  audioDup: false,
  autoUpdate: true,
});

// A fresh record: the defaults overlaid key by key with the stored one. Stored values win as they are;
// stored keys that the defaults lack follow the defaults' keys. Unreadable storage, text that is not
// JSON, or JSON that is not an object gives the defaults.
/** @returns {UiSettings} */
export function loadSettings() {
  let stored;
  try {
    stored = JSON.parse(localStorage.getItem(STORAGE_KEY) ?? '{}');
  } catch {
    return { ...DEFAULT_SETTINGS };
  }
  if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return { ...DEFAULT_SETTINGS };
  return { ...DEFAULT_SETTINGS, ...stored };
}

// Stores the whole record, keys in its own order. Storage that refuses the write keeps the old
// record, which the controls then show again.
/** @param {UiSettings} settings */
export function saveSettings(settings) {
  try {
    localStorage.setItem(STORAGE_KEY, JSON.stringify(settings));
  } catch {
    // Nothing to tell the user beyond the controls springing back.
  }
}
