// The mirror screen: one phone's session from its start to its end, the video fitted to the window,
// the toolbar, the status pill and the handlers of the session's native events.
import { showBanner } from './banner.js';
import { appWindow, Channel, invoke } from './bridge.js';
import { forgetDevicesHtml, refreshDevices } from './devices.js';
import { canvasSizeFor, windowSizeFor } from './fit.js';
import { escapeHtml } from './html.js';
import { renderIcons } from './icons.js';
import { attachInput } from './input.js';
import { ANDROID_KEYS, mirror, pressKey, sendControl } from './mirror_state.js';
import { onRecordingStopped, takeScreenshot, toggleRecording } from './recording.js';
import { loadSettings } from './stored_settings.js';
import { showToast } from './toast.js';
import { VideoView } from './video_view.js';
import { showPage, showView } from './views.js';

export { onRecordingStopped };

export const HOME_WINDOW_SIZE = Object.freeze({ width: 1040, height: 760 });
const PLACEHOLDER_CANVAS = Object.freeze({ width: 240, height: 520 });
const KEY_FRAME_REQUEST_GAP_MS = 1000;
const NO_DECODER = "This system's web view can't decode video (WebCodecs missing). Please update your OS.";

const byId = (id) => document.getElementById(id);

let nextStartToken = 1;
// Per serial: settles once the latest start of that serial has had its answer and, when that answer
// came for a start that no longer owned the screen, once that session has been stopped again. A new
// start of the same phone waits for it, so an earlier start can neither replace nor stop a later one.
const settlingStarts = new Map();

// The toolbar button of `action` is marked on exactly when `on`, for the eye and for assistive
// technology.
export function setToggle(action, on) {
  const button = document.querySelector(`#toolbar [data-act="${action}"]`);
  button.classList.toggle('on', on);
  button.setAttribute('aria-pressed', String(on));
}

export function setConnectionIcon(wireless) {
  const icon = document.createElement('i');
  icon.id = 'status-conn-icon';
  icon.dataset.lucide = wireless ? 'wifi' : 'usb';
  byId('status-conn-icon').replaceWith(icon);
  renderIcons();
}

export function fitCanvas() {
  const view = mirror.videoView;
  if (!view || view.width === 0) return;
  const stage = byId('stage');
  const size = canvasSizeFor(stage.clientWidth, stage.clientHeight, view.width, view.height);
  view.canvas.style.width = `${size.width}px`;
  view.canvas.style.height = `${size.height}px`;
}

// Asks for the window size that fits a width × height video; the window's minimum size still holds,
// and fitCanvas then fits the picture into the larger stage.
export async function fitWindow(width, height) {
  const size = windowSizeFor(width, height, screen.availWidth, screen.availHeight);
  await appWindow.setSize(size.width, size.height).catch(() => {});
}

function setUpView(settings, name, wireless) {
  byId('mirror').classList.toggle('view-only', !settings.control);
  byId('status-mode').hidden = settings.control;
  byId('loading').hidden = false;
  byId('loading-text').textContent = `Connecting to ${name}…`;
  byId('status-name').textContent = name;
  byId('status-res').textContent = '';
  byId('status-fps').textContent = '– fps';
  setConnectionIcon(wireless);
  const canvas = byId('screen');
  canvas.style.width = `${PLACEHOLDER_CANVAS.width}px`;
  canvas.style.height = `${PLACEHOLDER_CANVAS.height}px`;
}

const owns = (start) => mirror.currentStart === start;

// The view of one start. Its callbacks act only while that start owns the screen.
function makeView(start, settings) {
  return new VideoView(byId('screen'), {
    onSize(width, height) {
      if (!owns(start)) return;
      byId('status-res').textContent = `${width}×${height}`;
      const landscape = width > height;
      if (landscape !== start.landscape) {
        start.landscape = landscape;
        fitWindow(width, height);
      }
      fitCanvas();
    },
    onNeedKeyFrame() {
      if (!owns(start) || !settings.control) return;
      const now = performance.now();
      if (now - mirror.lastResetVideo <= KEY_FRAME_REQUEST_GAP_MS) return;
      mirror.lastResetVideo = now;
      sendControl({ type: 'resetVideo' });
    },
    onFirstFrame() {
      if (owns(start)) byId('loading').hidden = true;
    },
    onFps(fps) {
      if (owns(start)) byId('status-fps').textContent = `${fps} fps`;
    },
  });
}

function sessionOptions(settings) {
  return {
    maxSize: settings.maxSize,
    bitRate: settings.bitRate,
    maxFps: settings.maxFps,
    stayAwake: settings.stayAwake,
    control: settings.control,
    showTouches: settings.showTouches,
    powerOffOnClose: settings.lockOnClose,
    audio: settings.audio,
    audioDup: settings.audioDup,
  };
}

// The answer of the start that owns the screen: the session runs.
function onStarted(start, info, settings, name) {
  if (info.audio === false) byId('mirror').classList.add('no-audio');
  const displayName = info.deviceName ? info.deviceName : name;
  byId('status-name').textContent = displayName;
  appWindow.setTitle(displayName).catch(() => {});
  if (settings.onTop) {
    mirror.toolbarState.onTop = true;
    setToggle('ontop', true);
    appWindow.setAlwaysOnTop(true).catch(() => {});
  }
  const canvas = byId('screen');
  if (settings.control) {
    const view = start.view;
    mirror.detachInput = attachInput(canvas, () => view, sendControl, () => mirror.currentSerial === start.serial && owns(start));
    mirror.toolbarState.screenOff = settings.screenOff;
    setToggle('screenoff', settings.screenOff);
    if (settings.screenOff) sendControl({ type: 'setDisplayPower', on: false });
  }
  canvas.focus();
}

// Asks the native side for the session, after any earlier start of the same phone has settled.
async function requestSession(start, settings, name) {
  const earlier = settlingStarts.get(start.serial);
  let settled;
  const mine = new Promise((resolve) => { settled = resolve; });
  settlingStarts.set(start.serial, mine);
  try {
    if (earlier) await earlier;
    if (!owns(start)) return;
    start.requested = true;
    let info;
    try {
      info = await invoke('start_session', { serial: start.serial, options: sessionOptions(settings), onVideo: start.channel });
    } catch (error) {
      if (!owns(start)) return;
      await endMirror();
      showBanner(String(error));
      return;
    }
    if (owns(start)) {
      start.answered = true;
      onStarted(start, info, settings, name);
      return;
    }
    // The user left this start while it ran: the session it made belongs to nobody.
    start.channel.close();
    await invoke('stop_session', { serial: start.serial }).catch(() => {});
  } finally {
    settled();
    if (settlingStarts.get(start.serial) === mine) settlingStarts.delete(start.serial);
  }
}

export async function startMirror(serial, name, wireless) {
  if (!VideoView.supported()) {
    showBanner(NO_DECODER);
    return;
  }
  showBanner(null);
  const settings = loadSettings();
  mirror.currentSerial = serial;
  mirror.userEnded = false;
  showView('mirror');
  setUpView(settings, name, wireless);
  const start = { token: nextStartToken++, serial, landscape: null, requested: false, answered: false };
  mirror.currentStart = start;
  start.view = makeView(start, settings);
  mirror.videoView = start.view;
  byId('mirror').classList.remove('no-audio');
  start.channel = new Channel((message) => {
    if (owns(start)) start.view.handle(message instanceof Uint8Array ? message : Uint8Array.from(message));
  });
  await requestSession(start, settings, name);
}

// Ends the current session and gives the window back to the home view.
export async function endMirror() {
  const serial = mirror.currentSerial;
  mirror.currentSerial = null;
  mirror.currentStart = null;
  if (mirror.detachInput) mirror.detachInput();
  mirror.detachInput = null;
  if (mirror.videoView) mirror.videoView.reset();
  mirror.videoView = null;
  mirror.toolbarState.notifications = false;
  mirror.toolbarState.muted = false;
  setToggle('notifications', false);
  setToggle('mute', false);
  if (serial !== null) await invoke('stop_session', { serial }).catch(() => {});
  if (mirror.toolbarState.onTop) {
    mirror.toolbarState.onTop = false;
    setToggle('ontop', false);
    appWindow.setAlwaysOnTop(false).catch(() => {});
  }
  appWindow.setTitle('Velacast').catch(() => {});
  await appWindow.setSize(HOME_WINDOW_SIZE.width, HOME_WINDOW_SIZE.height).catch(() => {});
  showView('home');
  forgetDevicesHtml();
  refreshDevices();
}

function flip(toggle, action) {
  mirror.toolbarState[toggle] = !mirror.toolbarState[toggle];
  setToggle(action, mirror.toolbarState[toggle]);
  return mirror.toolbarState[toggle];
}

const ACTIONS = {
  back() {
    sendControl({ type: 'backOrScreenOn', action: 0 });
    sendControl({ type: 'backOrScreenOn', action: 1 });
  },
  home: () => pressKey(ANDROID_KEYS.HOME),
  recents: () => pressKey(ANDROID_KEYS.APP_SWITCH),
  volup: () => pressKey(ANDROID_KEYS.VOLUME_UP),
  voldown: () => pressKey(ANDROID_KEYS.VOLUME_DOWN),
  power: () => pressKey(ANDROID_KEYS.POWER),
  rotate: () => sendControl({ type: 'rotateDevice' }),
  notifications() {
    sendControl({ type: flip('notifications', 'notifications') ? 'expandNotifications' : 'collapsePanels' });
  },
  screenshot: () => takeScreenshot(),
  record: () => toggleRecording(),
  screenoff() {
    sendControl({ type: 'setDisplayPower', on: !flip('screenOff', 'screenoff') });
  },
  mute() {
    const serial = mirror.currentSerial;
    if (serial === null) return;
    invoke('set_muted', { serial, muted: flip('muted', 'mute') }).catch(() => {});
  },
  ontop() {
    appWindow.setAlwaysOnTop(flip('onTop', 'ontop')).catch(() => {});
  },
  disconnect() {
    mirror.userEnded = true;
    endMirror();
  },
};

function onToolbarClick(event) {
  const button = event.target.closest('button');
  if (!button || !Object.hasOwn(ACTIONS, button.dataset.act)) return;
  ACTIONS[button.dataset.act]();
  mirror.videoView?.canvas.focus();
}

export function initToolbar() {
  byId('toolbar').addEventListener('click', onToolbarClick);
}

// The stream of the current session ended on its own. An end reported while the current start waits
// for an earlier start of the same phone belongs to that earlier session and is ignored.
export async function onSessionEnded({ serial, reason }) {
  if (serial !== mirror.currentSerial || mirror.userEnded) return;
  if (mirror.currentStart && !mirror.currentStart.requested) return;
  await endMirror();
  showPage('devices');
  showBanner(`Disconnected from ${serial}.\n${reason}`);
}

export function onAudioStatus({ serial, state, message }) {
  if (serial !== mirror.currentSerial || state !== 'unavailable') return;
  byId('mirror').classList.add('no-audio');
  showToast(`No sound: ${escapeHtml(message ?? 'audio is unavailable')}`);
}
