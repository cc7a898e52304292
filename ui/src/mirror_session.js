// One start of mirroring, from the Mirror button to its end. A MirrorSession owns everything of that
// start: its video channel and view, the input mapping, the toolbar's toggles and its calls to the
// native side. The page holds one `current` session (mirror_state.js); every callback of a session asks
// only whether that session still owns the screen, so a late answer, frame or end of an earlier start
// changes nothing on the page.
import { appWindow, Channel, invoke } from './bridge.js';
import { displayPowerMessage, EXPAND_NOTIFICATIONS, RESET_VIDEO } from './control.js';
import { forgetDevicesHtml, refreshDevices } from './devices.js';
import { homeWindowSizeFor } from './fit.js';
import { attachInput } from './input.js';
import {
  fitCanvas, fitWindow, hideLoading, mirrorCanvas, setNoAudio, setToggle, showFps, showName, showResolution,
} from './mirror_screen.js';
import { mirrorPage } from './mirror_state.js';
import { noteVideoSize } from './recording.js';
import { VideoView } from './video_view.js';
import { showView } from './views.js';

const KEY_FRAME_REQUEST_GAP_MS = 1000;

// Per serial: `finished` of the latest start of that phone. A start asks for its session only once the
// start before it has made its last native call, so an earlier start's stop never reaches a later
// start's session and an earlier start's late answer never replaces it.
const latestOfSerial = new Map();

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

export class MirrorSession {
  // Makes the start's view and channel; the settings were read once for this start.
  constructor(serial, name, settings) {
    this.serial = serial;
    this.name = name;
    this.settings = settings;
    // True from end() on; the promise of end(), which answers whether it brought the home view back.
    this.ending = false;
    this.endDone = null;
    // What the banner says of a recording that ended while this session ended (recording.js), or null.
    this.recordingReport = null;
    // start_session has been called (`requested`), and has answered while this start was current
    // (`answered`): only from then on is the session registered on the native side, where commands for
    // it reach the phone.
    this.requested = false;
    this.answered = false;
    // Settles true once `answered` is, false once the start ends or fails without that: what waits for
    // the session to exist on the native side (a recording asked for during "Connecting…").
    this.whenAnswered = new Promise((resolve) => { this.settleAnswered = resolve; });
    // The orientation of the last size that refitted the window: true for landscape, null at first.
    this.landscape = null;
    // The toolbar's toggles. Flipped before the answer they show what the start will do: the answer
    // applies them.
    this.toggles = { screenOff: settings.control && settings.screenOff, onTop: false, notifications: false, muted: false };
    setToggle('screenoff', this.toggles.screenOff);
    // Performance-clock time of this session's last key-frame request, and the timer of the next one.
    this.lastResetVideo = -Infinity;
    this.keyFrameTimer = null;
    this.detachInput = null;
    // Settles once this start makes no more native calls: its start answered (or never asked) and its
    // stop answered.
    this.startSettled = false;
    this.stopSettled = false;
    this.finished = new Promise((resolve) => { this.markFinished = resolve; });
    this.view = new VideoView(mirrorCanvas(), this.viewEvents());
    this.channel = new Channel((message) => {
      if (!this.live) return;
      this.view.handle(message instanceof Uint8Array ? message : Uint8Array.from(message));
    });
  }

  // This start owns the screen (it shows, or it is bringing the home view back).
  get owns() {
    return mirrorPage.current === this;
  }

  // This start is the page's current session: it owns the screen and is not ending.
  get live() {
    return this.owns && !this.ending;
  }

  viewEvents() {
    return {
      onSize: (width, height) => { if (this.live) this.onSize(width, height); },
      onNeedKeyFrame: () => { if (this.live) this.askForKeyFrame(); },
      onFirstFrame: () => { if (this.live) hideLoading(); },
      onFps: (fps) => { if (this.live) showFps(fps); },
    };
  }

  onSize(width, height) {
    showResolution(width, height);
    noteVideoSize(this.serial, width, height);
    const landscape = width > height;
    if (landscape !== this.landscape) {
      this.landscape = landscape;
      fitWindow(width, height);
    }
    fitCanvas();
  }

  // Asks the phone for a key frame, at most once a second for this session: at once when the last
  // request is that old, else as soon as it is. While the view still needs one a second after a request,
  // it asks again: a request can be lost (before the start is answered, for instance), and the key
  // frame that answers it can come too late to count. None in the Mirror Only mode, which has no control
  // channel.
  askForKeyFrame() {
    if (!this.settings.control || this.keyFrameTimer !== null) return;
    const wait = this.lastResetVideo + KEY_FRAME_REQUEST_GAP_MS - performance.now();
    if (wait > 0) this.keyFrameTimer = setTimeout(() => this.keyFrameDue(), wait);
    else this.requestKeyFrame();
  }

  requestKeyFrame() {
    this.lastResetVideo = performance.now();
    this.send(RESET_VIDEO);
    this.keyFrameTimer = setTimeout(() => this.keyFrameDue(), KEY_FRAME_REQUEST_GAP_MS);
  }

  keyFrameDue() {
    this.keyFrameTimer = null;
    if (this.live && this.view.needsKeyFrame) this.requestKeyFrame();
  }

  // Sends one control message without waiting, while this is the current, answered session; its error
  // is ignored.
  send(msg) {
    if (!this.live || !this.answered) return;
    invoke('send_control', { serial: this.serial, msg }).catch(() => {});
  }

  // Mutes or unmutes the computer's sound of this session once the start is answered (the answer applies
  // a change made before it).
  setMuted(muted) {
    if (!this.live || !this.answered) return;
    invoke('set_muted', { serial: this.serial, muted }).catch(() => {});
  }

  // Flips a toolbar toggle, marks its button and answers the new state.
  flip(toggle, action) {
    this.toggles[toggle] = !this.toggles[toggle];
    setToggle(action, this.toggles[toggle]);
    return this.toggles[toggle];
  }

  // Asks the native side for the session, once the previous start of the same phone has finished.
  // Answers with the start's error when it failed while it still owned the screen.
  async start() {
    const earlier = latestOfSerial.get(this.serial);
    latestOfSerial.set(this.serial, this.finished);
    if (earlier) await earlier;
    try {
      if (!this.live) return null;
      this.requested = true;
      let info;
      try {
        info = await invoke('start_session', { serial: this.serial, options: sessionOptions(this.settings), onVideo: this.channel });
      } catch (error) {
        return this.live ? error : null;
      }
      if (this.live) {
        this.answered = true;
        this.applyAnswer(info);
        this.settleAnswered(true);
        return null;
      }
      // The user left this start while it ran: the session it made belongs to nobody.
      this.channel.close();
      await invoke('stop_session', { serial: this.serial }).catch(() => {});
      return null;
    } finally {
      this.settleAnswered(false);
      this.startSettled = true;
      this.checkFinished();
    }
  }

  applyAnswer(info) {
    const { settings } = this;
    if (info.audio === false) setNoAudio(true);
    const displayName = info.deviceName ? info.deviceName : this.name;
    showName(displayName);
    appWindow.setTitle(displayName).catch(() => {});
    if (settings.onTop) {
      this.toggles.onTop = true;
      setToggle('ontop', true);
      appWindow.setAlwaysOnTop(true).catch(() => {});
    }
    const canvas = mirrorCanvas();
    if (settings.control) {
      this.detachInput = attachInput(canvas, () => this.view, (msg) => this.send(msg), () => this.live);
      if (this.toggles.screenOff) this.send(displayPowerMessage(false));
      if (this.toggles.notifications) this.send(EXPAND_NOTIFICATIONS);
    }
    if (this.toggles.muted) this.setMuted(true);
    canvas.focus();
  }

  // Ends this start: stops its session and, while it still owns the screen, gives the window back to
  // the home view. Every call answers the same promise: true when the home view came back, false when
  // another start took the screen meanwhile.
  end() {
    if (!this.endDone) {
      this.ending = true;
      this.endDone = this.runEnd();
    }
    return this.endDone;
  }

  async runEnd() {
    this.settleAnswered(false);
    if (this.detachInput) this.detachInput();
    this.detachInput = null;
    this.view.reset();
    clearTimeout(this.keyFrameTimer);
    this.keyFrameTimer = null;
    this.toggles.notifications = false;
    this.toggles.muted = false;
    setToggle('notifications', false);
    setToggle('mute', false);
    if (this.requested) await invoke('stop_session', { serial: this.serial }).catch(() => {});
    this.stopSettled = true;
    this.checkFinished();
    if (!this.owns) return false;
    this.releaseOnTop();
    appWindow.setTitle('Velacast').catch(() => {});
    const home = homeWindowSizeFor(screen.availWidth, screen.availHeight);
    await appWindow.setSize(home.width, home.height).catch(() => {});
    if (!this.owns) return false;
    mirrorPage.current = null;
    showView('home');
    forgetDevicesHtml();
    refreshDevices();
    return true;
  }

  // Another start takes the screen from this one: it ends, and its window state goes with it.
  handOver() {
    this.end();
    this.releaseOnTop();
  }

  releaseOnTop() {
    if (!this.toggles.onTop) return;
    this.toggles.onTop = false;
    setToggle('ontop', false);
    appWindow.setAlwaysOnTop(false).catch(() => {});
  }

  checkFinished() {
    if (!this.startSettled || !this.stopSettled) return;
    if (latestOfSerial.get(this.serial) === this.finished) latestOfSerial.delete(this.serial);
    this.markFinished();
  }
}
