// The mirror screen: starts and ends the page's session, the toolbar, and the handlers of the session's
// native events. Each start is one MirrorSession; the page's `current` says which start owns the screen.
import { showBanner } from './banner.js';
import { appWindow } from './bridge.js';
import { ANDROID_KEYS, backPress, COLLAPSE_PANELS, displayPowerMessage, EXPAND_NOTIFICATIONS, ROTATE_DEVICE } from './control.js';
import { escapeHtml } from './html.js';
import { setNoAudio, setUpView } from './mirror_screen.js';
import { MirrorSession } from './mirror_session.js';
import { liveSession, mirrorPage, pressKey, sendControl } from './mirror_state.js';
import { onRecordingStopped, takeScreenshot, toggleRecording } from './recording.js';
import { loadSettings } from './stored_settings.js';
import { showToast } from './toast.js';
import { VideoView } from './video_view.js';
import { showPage, showView } from './views.js';

export { fitCanvas, fitWindow, HOME_WINDOW_SIZE, setConnectionIcon, setToggle } from './mirror_screen.js';
export { onRecordingStopped };

const NO_DECODER = "This system's web view can't decode video (WebCodecs missing). Please update your OS.";

export async function startMirror(serial, name, wireless) {
  if (!VideoView.supported()) {
    showBanner(NO_DECODER);
    return;
  }
  showBanner(null);
  const settings = loadSettings();
  // A start that still owns the screen (one that is bringing the home view back) ends here; its late
  // steps leave this start alone.
  mirrorPage.current?.handOver();
  showView('mirror');
  setUpView(settings, name, wireless);
  const session = new MirrorSession(serial, name, settings);
  mirrorPage.current = session;
  setNoAudio(false);
  const error = await session.start();
  if (error === null) return;
  if (await session.end()) showBanner(String(error));
}

// Ends the current session and gives the window back to the home view. Answers once it has.
export async function endMirror() {
  await mirrorPage.current?.end();
}

function onSession(act) {
  return () => {
    const session = liveSession();
    if (session) act(session);
  };
}

const ACTIONS = {
  back: () => backPress().forEach(sendControl),
  home: () => pressKey(ANDROID_KEYS.HOME),
  recents: () => pressKey(ANDROID_KEYS.APP_SWITCH),
  volup: () => pressKey(ANDROID_KEYS.VOLUME_UP),
  voldown: () => pressKey(ANDROID_KEYS.VOLUME_DOWN),
  power: () => pressKey(ANDROID_KEYS.POWER),
  rotate: () => sendControl(ROTATE_DEVICE),
  notifications: onSession((session) => {
    session.send(session.flip('notifications', 'notifications') ? EXPAND_NOTIFICATIONS : COLLAPSE_PANELS);
  }),
  screenshot: () => takeScreenshot(),
  record: () => toggleRecording(),
  screenoff: onSession((session) => {
    session.send(displayPowerMessage(!session.flip('screenOff', 'screenoff')));
  }),
  mute: onSession((session) => {
    session.setMuted(session.flip('muted', 'mute'));
  }),
  ontop: onSession((session) => {
    appWindow.setAlwaysOnTop(session.flip('onTop', 'ontop')).catch(() => {});
  }),
  disconnect: () => {
    endMirror();
  },
};

function onToolbarClick(event) {
  const button = event.target.closest('button');
  if (!button || !Object.hasOwn(ACTIONS, button.dataset.act)) return;
  ACTIONS[button.dataset.act]();
  liveSession()?.view.canvas.focus();
}

export function initToolbar() {
  document.getElementById('toolbar').addEventListener('click', onToolbarClick);
}

// The stream of the current session ended on its own, also before its start was answered. The end names
// the channel of its session: the end of an earlier session of the same phone names another and is
// ignored, and so is one that arrives once the session is ending (the user's Disconnect, for instance).
export async function onSessionEnded({ serial, reason, channel }) {
  const session = liveSession();
  if (!session || session.serial !== serial || channel !== session.channel.id) return;
  if (!(await session.end())) return;
  showPage('devices');
  // The session's stop ends a recording that ran (the report arrives while the session ends): the banner
  // keeps what the report said, which would otherwise go with the mirror view or be written over here.
  const recording = session.recordingReport ? `\n${session.recordingReport}` : '';
  showBanner(`Disconnected from ${serial}.\n${reason}${recording}`);
}

export function onAudioStatus({ serial, state, message }) {
  const session = liveSession();
  if (!session || session.serial !== serial || !session.requested || state !== 'unavailable') return;
  setNoAudio(true);
  showToast(`No sound: ${escapeHtml(message ?? 'audio is unavailable')}`);
}
