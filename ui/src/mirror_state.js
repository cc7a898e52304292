// The mirror screen's page-wide state and its one way to send control messages. The page drives one
// session at a time; everything here lives on the page's one script thread.
import { invoke } from './bridge.js';

export const mirror = {
  // The serial of the session shown, or null.
  currentSerial: null,
  // The start that owns the screen: { token, serial, view, channel }, or null. A start's answer or
  // video that arrives when its start no longer owns the screen changes nothing on it.
  currentStart: null,
  videoView: null,
  detachInput: null,
  // True once the user pressed Disconnect; cleared by every start.
  userEnded: false,
  // Performance-clock time of the last key-frame request, page-wide.
  lastResetVideo: 0,
  toolbarState: { screenOff: false, onTop: false, notifications: false, muted: false },
  // The running recording: { serial, started, timer }, or null.
  activeRecording: null,
};

// Sends one control message for the current session without waiting; its error is ignored. The native
// side takes the calls in the order they are made, so a key's down and up arrive in order.
export function sendControl(msg) {
  if (mirror.currentSerial === null) return;
  invoke('send_control', { serial: mirror.currentSerial, msg }).catch(() => {});
}

export const ANDROID_KEYS = Object.freeze({ HOME: 3, VOLUME_UP: 24, VOLUME_DOWN: 25, POWER: 26, APP_SWITCH: 187 });

// A key's press: down, then up, without modifiers.
export function pressKey(keycode) {
  sendControl({ type: 'key', action: 0, keycode, repeat: 0, metaState: 0 });
  sendControl({ type: 'key', action: 1, keycode, repeat: 0, metaState: 0 });
}
