// Recording and screenshots from the mirror view: the record button and REC tag, the report of a
// finished recording, and the screenshot flow.
import { showBanner } from './banner.js';
import { clipboard, invoke, opener } from './bridge.js';
import { escapeHtml } from './html.js';
import { liveSession, mirrorPage } from './mirror_state.js';
import { showToast } from './toast.js';

const REC_TICK_MS = 500;

const two = (value) => String(value).padStart(2, '0');

// "Velacast 2026-03-07 at 09.05.02" for that local time.
export function recordingName(date = new Date()) {
  return `Velacast ${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`
    + ` at ${two(date.getHours())}.${two(date.getMinutes())}.${two(date.getSeconds())}`;
}

// M:SS below an hour, H:MM:SS from then on.
export function recordingTime(seconds) {
  if (seconds < 3600) return `${Math.floor(seconds / 60)}:${two(seconds % 60)}`;
  return `${Math.floor(seconds / 3600)}:${two(Math.floor(seconds / 60) % 60)}:${two(seconds % 60)}`;
}

const recordButton = () => document.querySelector('#toolbar [data-act=record]');

export function setRecordingUi(on) {
  const button = recordButton();
  const tip = on ? 'Stop recording' : 'Record screen';
  button.classList.toggle('recording', on);
  button.dataset.tip = tip;
  button.setAttribute('aria-label', tip);
  document.getElementById('status-rec').hidden = !on;
}

export function updateRecordingTime() {
  if (!mirrorPage.activeRecording) return;
  const seconds = Math.max(0, Math.floor((Date.now() - mirrorPage.activeRecording.started) / 1000));
  document.getElementById('status-rec-time').textContent = recordingTime(seconds);
}

export async function toggleRecording() {
  if (mirrorPage.activeRecording) {
    // The button changes when the recording-stopped event arrives.
    invoke('stop_recording', { serial: mirrorPage.activeRecording.serial }).catch(() => {});
    return;
  }
  const session = liveSession();
  // A press while this session's recording is on its way changes nothing: the REC tag shows once it
  // runs, and the next press stops it.
  if (!session || [...mirrorPage.recordingStarts].some((start) => start.session === session)) return;
  const start = { session, serial: session.serial, asked: false, ended: false };
  mirrorPage.recordingStarts.add(start);
  try {
    await startRecording(start);
  } finally {
    mirrorPage.recordingStarts.delete(start);
  }
}

// Asks for the recording once the session's start is answered (the native side has no session to
// record before that, so a press during "Connecting…" takes effect then), and shows it once it runs.
async function startRecording(start) {
  const { session, serial } = start;
  if (!(await session.whenAnswered) || liveSession() !== session) return;
  start.asked = true;
  try {
    await invoke('start_recording', { serial, name: recordingName() });
  } catch (error) {
    if (liveSession() === session) showToast(`Could not start recording: ${escapeHtml(error)}`);
    return;
  }
  // The session ended while the start was on its way (its stop ended the recording), or the recording
  // ended before its start answered (its recording-stopped came first): nothing runs any more.
  if (liveSession() !== session || start.ended) return;
  const { width, height } = session.view;
  mirrorPage.activeRecording = {
    serial, started: Date.now(), timer: setInterval(updateRecordingTime, REC_TICK_MS), width, height, resized: false,
  };
  updateRecordingTime();
  setRecordingUi(true);
}

// A size message of `serial`'s session. A recording goes on in a new file when the picture changes
// size, so its end says why when it did.
export function noteVideoSize(serial, width, height) {
  const recording = mirrorPage.activeRecording;
  if (!recording || recording.serial !== serial) return;
  if (recording.width !== 0 && (width !== recording.width || height !== recording.height)) recording.resized = true;
  recording.width = width;
  recording.height = height;
}

const reveal = (path) => () => opener.revealItemInDir(path).catch(() => {});

function stoppedMessage(paths, error, resized) {
  if (error) return `Recording stopped: ${error}`;
  if (paths.length >= 2) return `Recording saved as ${paths.length} files${resized ? ' (the screen rotated)' : ''}`;
  if (paths.length === 1) return 'Recording saved';
  return 'Recording stopped before any video arrived.';
}

// The recording-stopped event: a toast while a session shows, a banner on the home view otherwise.
export function onRecordingStopped({ serial, paths, error }) {
  for (const start of mirrorPage.recordingStarts) if (start.asked && start.serial === serial) start.ended = true;
  const recording = mirrorPage.activeRecording;
  if (recording && recording.serial !== serial) return;
  if (recording) {
    clearInterval(recording.timer);
    mirrorPage.activeRecording = null;
  }
  setRecordingUi(false);
  const list = Array.isArray(paths) ? paths : [];
  const last = list.length ? list[list.length - 1] : null;
  const message = stoppedMessage(list, error, recording?.resized === true);
  const report = last !== null ? `${message}: ${last}` : message;
  // The session's end stopped the recording: the banner that ends the session says what became of it.
  const ending = mirrorPage.current;
  if (ending && ending.ending && ending.serial === serial) ending.recordingReport = report;
  if (liveSession()) {
    if (last !== null) showToast(`${escapeHtml(message)} <a>Show</a>`, reveal(last));
    else showToast(escapeHtml(message));
  } else {
    showBanner(report, error ? 'error' : 'info');
  }
}

export async function takeScreenshot() {
  const view = liveSession()?.view;
  if (!view) return;
  let png;
  let path;
  try {
    png = await view.snapshotPng();
    path = await invoke('save_screenshot', png);
  } catch (error) {
    showToast(`Screenshot failed: ${escapeHtml(String(error))}`);
    return;
  }
  let copied = true;
  try {
    await clipboard.writeImage(png);
  } catch {
    copied = false;
  }
  showToast(`Screenshot saved${copied ? ' and copied' : ''} <a>Show</a>`, reveal(path));
}
