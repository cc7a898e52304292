// The mirror screen's page-wide state: which start owns the screen, and the page's one way to send
// control messages. Everything here lives on the page's one script thread.
import { keyPress } from './control.js';

export const mirrorPage = {
  // The start (a MirrorSession) that owns the screen: the one shown, or the one still bringing the
  // home view back; null while the home view shows. A callback of any other start changes nothing.
  current: null,
  // The running recording: { serial, started, timer, width, height, resized }, or null. It outlives its
  // session: only recording-stopped ends it.
  activeRecording: null,
  // Recordings pressed for whose start has not answered yet: { session, serial, asked, ended }. `asked`
  // once start_recording is sent (a press during "Connecting…" waits for the session's answer first),
  // `ended` once a recording-stopped of that phone came after it.
  recordingStarts: new Set(),
};

// The start that owns the screen while it is not ending, or null: the page's current session.
export function liveSession() {
  const session = mirrorPage.current;
  return session && !session.ending ? session : null;
}

// Sends one control message for the current session without waiting; its error is ignored. The native
// side takes the calls in the order they are made, so a key's down and up arrive in order.
export function sendControl(msg) {
  liveSession()?.send(msg);
}

export function pressKey(keycode) {
  for (const msg of keyPress(keycode)) sendControl(msg);
}
