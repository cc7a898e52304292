import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { loadDocument, settle } from './document.js';

const bridge = vi.hoisted(() => {
  class Channel {
    static made = [];
    constructor(onmessage) {
      this.onmessage = onmessage;
      this.closed = false;
      Channel.made.push(this);
      this.id = Channel.made.length;
    }
    close() { this.closed = true; }
  }
  return {
    invoke: vi.fn(),
    listen: vi.fn(() => Promise.resolve(() => {})),
    Channel,
    appWindow: {
      setSize: vi.fn(() => Promise.resolve(null)),
      setTitle: vi.fn(() => Promise.resolve(null)),
      setAlwaysOnTop: vi.fn(() => Promise.resolve(null)),
    },
    getVersion: vi.fn(() => Promise.resolve('0.2.1')),
    clipboard: { writeImage: vi.fn(() => Promise.resolve(null)) },
    opener: { revealItemInDir: vi.fn(() => Promise.resolve(null)) },
  };
});
vi.mock('../src/bridge.js', () => bridge);

class FakeDecoder {
  constructor({ error }) { this.error = error; this.state = 'unconfigured'; this.decodeQueueSize = 0; }
  configure() { this.state = 'configured'; }
  decode() {}
  close() { this.state = 'closed'; }
}

const PIXEL_ANSWER = { deviceName: 'Pixel 8', codec: 'h264', audio: true };
const byId = (id) => document.getElementById(id);
const calls = (name) => bridge.invoke.mock.calls.filter(([cmd]) => cmd === name).map(([, args]) => args);
const controls = () => calls('send_control').map((args) => args.msg);
const shown = () => (byId('mirror').hidden ? 'home' : 'mirror');
const button = (act) => document.querySelector(`#toolbar [data-act="${act}"]`);
const toast = () => (byId('toast').hidden ? null : byId('toast').innerHTML);

function sizeMessage(width, height) {
  const bytes = new Uint8Array(10);
  new DataView(bytes.buffer).setUint32(2, width);
  new DataView(bytes.buffer).setUint32(6, height);
  return bytes;
}

// A configuration message, and a frame message (a key frame or not).
const configMessage = () => Uint8Array.of(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1f);
const frameMessage = (key) => Uint8Array.of(2, key ? 1 : 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x65);

// Answers of start_session are held until a test releases them, and so are those of stop_session
// and of the window's resizing while `held.stops` / `held.sizes` is set. As on the native side, a
// session is registered from its start's answer to its stop, and send_control, set_muted and
// start_recording reach only a registered session: `delivered` lists the first two that did.
let startAnswers;
let held;
let registered;
let delivered;
let devices;
let screen;
let mirror;
let state;

const hold = (list, args) => new Promise((resolve, reject) => list.push({ args, resolve, reject }));

function answer(cmd, args) {
  if (cmd === 'start_session') {
    return hold(startAnswers, args).then((info) => { registered.add(args.serial); return info; });
  }
  if (cmd === 'stop_session') {
    registered.delete(args.serial);
    if (held.stops) return hold(held.stops, args);
  }
  if (cmd === 'send_control' || cmd === 'set_muted' || cmd === 'start_recording') {
    if (!registered.has(args.serial)) return Promise.reject(`${args.serial} is not connected`);
    if (cmd === 'start_recording') return Promise.resolve(null);
    delivered.push({ serial: args.serial, ...(cmd === 'set_muted' ? { muted: args.muted } : args.msg) });
  }
  if (cmd === 'list_devices') return Promise.resolve(devices);
  return Promise.resolve(null);
}

beforeEach(async () => {
  vi.useFakeTimers();
  vi.clearAllMocks();
  vi.resetModules();
  bridge.Channel.made = [];
  startAnswers = [];
  held = { stops: null, sizes: null };
  registered = new Set();
  delivered = [];
  devices = [];
  bridge.invoke.mockImplementation(answer);
  bridge.appWindow.setSize.mockImplementation((width, height) => (held.sizes ? hold(held.sizes, [width, height]) : Promise.resolve(null)));
  vi.stubGlobal('VideoDecoder', FakeDecoder);
  vi.stubGlobal('EncodedVideoChunk', class {});
  vi.stubGlobal('screen', { availWidth: 1920, availHeight: 1080 });
  HTMLCanvasElement.prototype.getContext = () => ({ drawImage() {}, clearRect() {} });
  HTMLCanvasElement.prototype.toBlob = (callback, type) => callback(new Blob([new Uint8Array([0x89, 0x50])], { type }));
  localStorage.clear();
  loadDocument();
  mirror = await import('../src/mirror.js');
  state = (await import('../src/mirror_state.js')).mirrorPage;
  mirror.initToolbar();
  screen = byId('screen');
});

afterEach(() => {
  state.current?.detachInput?.();
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

async function started(serial = 'R58M', name = 'Pixel', wireless = false, info = PIXEL_ANSWER) {
  const done = mirror.startMirror(serial, name, wireless);
  await settle();
  startAnswers.at(-1).resolve(info);
  await done;
  return done;
}

describe('startMirror', () => {
  test('sets up the view, then asks for the session with all nine options from the settings', async () => {
    localStorage.setItem('settings', JSON.stringify({ maxSize: 1024, bitRate: 4000000, lockOnClose: true, audioDup: true }));
    byId('banner').hidden = false;
    const done = mirror.startMirror('R58M', 'Pixel', true);
    await settle();
    expect(byId('banner').hidden).toBe(true);
    expect(shown()).toBe('mirror');
    expect({
      loading: byId('loading').hidden,
      loadingText: byId('loading-text').textContent,
      name: byId('status-name').textContent,
      fps: byId('status-fps').textContent,
      mode: byId('status-mode').hidden,
      icon: byId('status-conn-icon').getAttribute('data-lucide'),
      canvas: [screen.style.width, screen.style.height],
    }).toEqual({ loading: false, loadingText: 'Connecting to Pixel…', name: 'Pixel', fps: '– fps', mode: true, icon: 'wifi', canvas: ['240px', '520px'] });
    const [{ args }] = startAnswers;
    expect(args).toEqual({
      serial: 'R58M',
      options: { maxSize: 1024, bitRate: 4000000, maxFps: 60, stayAwake: true, control: true, showTouches: false, powerOffOnClose: true, audio: true, audioDup: true },
      onVideo: bridge.Channel.made[0],
    });
    startAnswers[0].resolve(PIXEL_ANSWER);
    await done;
    expect(byId('status-name').textContent).toBe('Pixel 8');
    expect(bridge.appWindow.setTitle).toHaveBeenCalledWith('Pixel 8');
    expect(document.activeElement).toBe(screen);
    expect(byId('mirror').classList.contains('no-audio')).toBe(false);
  });

  test('an empty device name keeps the card\'s name; a session without sound hides the mute button', async () => {
    await started('R58M', 'Pixel', false, { deviceName: '', codec: 'h264', audio: false });
    expect(byId('status-name').textContent).toBe('Pixel');
    expect(bridge.appWindow.setTitle).toHaveBeenCalledWith('Pixel');
    expect(byId('mirror').classList.contains('no-audio')).toBe(true);
  });

  test('the next start shows the mute button again after a session without sound', async () => {
    await started('R58M', 'Pixel', false, { deviceName: '', codec: 'h264', audio: false });
    button('disconnect').click();
    await settle();
    mirror.startMirror('R58M', 'Pixel', false);
    await settle();
    expect(byId('mirror').classList.contains('no-audio')).toBe(false);
  });

  test('without a video decoder the home view stays with an error banner', async () => {
    vi.stubGlobal('VideoDecoder', undefined);
    await mirror.startMirror('R58M', 'Pixel', false);
    expect(shown()).toBe('home');
    expect(byId('banner-text').textContent).toBe("This system's web view can't decode video (WebCodecs missing). Please update your OS.");
    expect(bridge.invoke).not.toHaveBeenCalled();
  });

  test('a refused start ends the mirror, then shows the error unchanged', async () => {
    const done = mirror.startMirror('R58M', 'Pixel', false);
    await settle();
    startAnswers[0].reject('Could not start the server on R58M:\nERROR: boom');
    await done;
    expect(calls('stop_session')).toEqual([{ serial: 'R58M' }]);
    expect(bridge.appWindow.setSize).toHaveBeenLastCalledWith(1040, 760);
    expect(shown()).toBe('home');
    expect([byId('banner-text').textContent, byId('banner').className]).toEqual(['Could not start the server on R58M:\nERROR: boom', 'banner']);
  });

  test('settings apply at the start: on top, screen off, and their buttons marked', async () => {
    localStorage.setItem('settings', JSON.stringify({ onTop: true, screenOff: true }));
    await started();
    expect(bridge.appWindow.setAlwaysOnTop).toHaveBeenCalledWith(true);
    expect([button('ontop').getAttribute('aria-pressed'), button('screenoff').getAttribute('aria-pressed')]).toEqual(['true', 'true']);
    expect(controls()).toEqual([{ type: 'setDisplayPower', on: false }]);
  });

  test('Mirror Only: the view-only look, no input, no key-frame requests', async () => {
    localStorage.setItem('settings', JSON.stringify({ control: false, screenOff: true }));
    await started();
    expect(byId('mirror').classList.contains('view-only')).toBe(true);
    expect(byId('status-mode').hidden).toBe(false);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', code: 'KeyA' }));
    state.current.view.events.onNeedKeyFrame();
    expect(controls()).toEqual([]);
  });

  test('input is attached once the start is answered', async () => {
    const done = mirror.startMirror('R58M', 'Pixel', false);
    await settle();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', code: 'KeyA' }));
    startAnswers[0].resolve(PIXEL_ANSWER);
    await done;
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'b', code: 'KeyB' }));
    expect(controls()).toEqual([{ type: 'text', text: 'b' }]);
  });
});

describe('the video of the current start', () => {
  test('the first size fits the window; the same orientation refits only the canvas; a rotation fits it again', async () => {
    await started();
    const channel = bridge.Channel.made[0];
    channel.onmessage(sizeMessage(1080, 2400));
    expect(byId('status-res').textContent).toBe('1080×2400');
    expect(bridge.appWindow.setSize.mock.calls).toEqual([[492, 950]]);
    channel.onmessage(sizeMessage(720, 1600));
    expect(bridge.appWindow.setSize).toHaveBeenCalledTimes(1);
    channel.onmessage(sizeMessage(2400, 1080));
    expect(bridge.appWindow.setSize.mock.calls).toEqual([[492, 950], [1689, 784]]);
    channel.onmessage(Array.from(sizeMessage(1000, 1000)));
    expect(bridge.appWindow.setSize.mock.calls.at(-1)).toEqual([978, 950]);
  });

  test('the fps figure and the first frame reach the pill and the overlay', async () => {
    await started();
    state.current.view.events.onFps(59);
    state.current.view.events.onFirstFrame();
    expect([byId('status-fps').textContent, byId('loading').hidden]).toEqual(['59 fps', true]);
  });
});

describe('key-frame requests while the picture waits for a key frame', () => {
  // The current view's decoder falls behind: a delta frame finds more than 30 chunks waiting.
  const lag = () => {
    const channel = bridge.Channel.made.at(-1);
    channel.onmessage(configMessage());
    channel.onmessage(frameMessage(true));
    state.current.view.decoder.decodeQueueSize = 31;
    channel.onmessage(frameMessage(false));
  };
  const keyFrame = () => {
    state.current.view.decoder.decodeQueueSize = 0;
    bridge.Channel.made.at(-1).onmessage(frameMessage(true));
  };
  const wait = (ms) => vi.advanceTimersByTimeAsync(ms);
  const asked = () => delivered.filter((msg) => msg.type === 'resetVideo').map((msg) => msg.serial);

  test.each([
    {
      name: 'a lag asks at once; a second later, with no key frame yet, it asks again, and stops once one comes',
      row: async () => {
        await started();
        lag();
        await wait(999);
        expect(asked()).toHaveLength(1);
        await wait(1001);
        keyFrame();
        await wait(3000);
      },
      requests: ['R58M', 'R58M', 'R58M'],
    },
    {
      name: 'a request made before the start is answered is made again once it is',
      row: async () => {
        const done = mirror.startMirror('R58M', 'Pixel', false);
        await settle();
        lag();
        await wait(300);
        startAnswers[0].resolve(PIXEL_ANSWER);
        await done;
        await wait(700);
      },
      requests: ['R58M'],
    },
    {
      name: 'a new session asks at once, whatever the session before it asked',
      row: async () => { await started(); lag(); button('disconnect').click(); await wait(300); await started('OTHER'); lag(); },
      requests: ['R58M', 'OTHER'],
    },
  ])('$name', async ({ row, requests }) => {
    vi.spyOn(performance, 'now').mockImplementation(() => Date.now());
    await row();
    expect(asked()).toEqual(requests);
  });
});

describe('a start that is no longer current', () => {
  test('Disconnect during the start: home size kept, late video ignored, the late session stopped', async () => {
    const done = mirror.startMirror('R58M', 'Pixel', false);
    await settle();
    button('disconnect').click();
    await settle();
    expect(shown()).toBe('home');
    expect(calls('stop_session')).toEqual([{ serial: 'R58M' }]);
    const channel = bridge.Channel.made[0];
    channel.onmessage(sizeMessage(1080, 2400));
    startAnswers[0].resolve(PIXEL_ANSWER);
    await done;
    expect(calls('stop_session')).toEqual([{ serial: 'R58M' }, { serial: 'R58M' }]);
    expect(channel.closed).toBe(true);
    expect(bridge.appWindow.setSize.mock.calls).toEqual([[1040, 760]]);
    expect(bridge.appWindow.setTitle.mock.calls).toEqual([['Velacast']]);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', code: 'KeyA' }));
    expect(controls()).toEqual([]);
  });

  test('a late error of a start that the user left shows nothing', async () => {
    const done = mirror.startMirror('R58M', 'Pixel', false);
    await settle();
    button('disconnect').click();
    await settle();
    startAnswers[0].reject('Timed out');
    await done;
    expect(byId('banner').hidden).toBe(true);
  });

  test('a new start of the same phone waits until the earlier start has settled and been stopped', async () => {
    const first = mirror.startMirror('R58M', 'Pixel', false);
    await settle();
    button('disconnect').click();
    await settle();
    const second = mirror.startMirror('R58M', 'Pixel', false);
    await settle();
    expect(startAnswers).toHaveLength(1);
    mirror.onSessionEnded({ serial: 'R58M', reason: 'The window closed.' });
    startAnswers[0].resolve(PIXEL_ANSWER);
    await first;
    await settle();
    expect(startAnswers).toHaveLength(2);
    const order = bridge.invoke.mock.calls.map(([cmd]) => cmd).filter((cmd) => cmd !== 'list_devices');
    expect(order).toEqual(['start_session', 'stop_session', 'stop_session', 'start_session']);
    expect(shown()).toBe('mirror');
    startAnswers[1].resolve(PIXEL_ANSWER);
    await second;
    expect(bridge.appWindow.setTitle).toHaveBeenLastCalledWith('Pixel 8');
    expect(calls('stop_session')).toHaveLength(2);
  });

  test('another phone starts at once', async () => {
    mirror.startMirror('R58M', 'Pixel', false);
    await settle();
    button('disconnect').click();
    await settle();
    mirror.startMirror('OTHER', 'Galaxy', false);
    await settle();
    expect(startAnswers.map(({ args }) => args.serial)).toEqual(['R58M', 'OTHER']);
  });
});

describe('events', () => {
  test('the end of the current stream returns to the Devices page with the reason', async () => {
    await started();
    document.querySelector('section[data-page=devices]').hidden = true;
    await mirror.onSessionEnded({ serial: 'R58M', reason: 'Video stream ended: failed to fill whole buffer', channel: bridge.Channel.made[0].id });
    expect(shown()).toBe('home');
    expect(document.querySelector('section[data-page=devices]').hidden).toBe(false);
    expect(calls('stop_session')).toEqual([{ serial: 'R58M' }]);
    expect(byId('banner-text').textContent).toBe('Disconnected from R58M.\nVideo stream ended: failed to fill whole buffer');
  });

  // The stop that follows the end of the stream ends the recording, whose report arrives while the
  // session ends: the banner that ends the session keeps it.
  test.each([
    ['saved', ['/v/a.mov'], null, 'Recording saved: /v/a.mov'],
    ['saved in two files', ['/v/a.mov', '/v/b.mov'], null, 'Recording saved as 2 files: /v/b.mov'],
    ['failed', ['/v/a.mov'], 'disk full', 'Recording stopped: disk full: /v/a.mov'],
  ])('a recording that the end of the stream %s is named in its banner', async (_name, paths, error, report) => {
    await started();
    button('record').click();
    await settle();
    expect(byId('status-rec').hidden).toBe(false);
    held.stops = [];
    const ended = mirror.onSessionEnded({ serial: 'R58M', reason: 'Video stream ended: cut', channel: bridge.Channel.made[0].id });
    await settle();
    mirror.onRecordingStopped({ serial: 'R58M', paths, error });
    held.stops[0].resolve(null);
    await ended;
    expect(shown()).toBe('home');
    expect([byId('banner-text').textContent, byId('banner').className]).toEqual([`Disconnected from R58M.\nVideo stream ended: cut\n${report}`, 'banner']);
  });

  test('a recording that ended while the session went on is told by its toast only', async () => {
    await started();
    button('record').click();
    await settle();
    button('record').click();
    mirror.onRecordingStopped({ serial: 'R58M', paths: ['/v/a.mov'], error: null });
    expect(toast()).toBe('Recording saved <a href="#">Show</a>');
    await mirror.onSessionEnded({ serial: 'R58M', reason: 'Video stream ended: cut', channel: bridge.Channel.made[0].id });
    expect(byId('banner-text').textContent).toBe('Disconnected from R58M.\nVideo stream ended: cut');
  });

  test.each([
    ['another phone', 'OTHER', false],
    ['after Disconnect', 'R58M', true],
  ])('session-ended for %s changes nothing', async (_name, serial, disconnect) => {
    await started();
    held.stops = [];
    if (disconnect) button('disconnect').click();
    await mirror.onSessionEnded({ serial, reason: 'gone', channel: bridge.Channel.made[0].id });
    expect(shown()).toBe('mirror');
    expect(calls('stop_session')).toEqual(disconnect ? [{ serial: 'R58M' }] : []);
    expect(byId('banner').hidden).toBe(true);
  });

  test.each([
    ['unavailable with a message', { state: 'unavailable', message: 'no <device>' }, 'No sound: no &lt;device&gt;'],
    ['unavailable without one', { state: 'unavailable', message: null }, 'No sound: audio is unavailable'],
  ])('audio-status %s: the mute button goes and a toast tells why', async (_name, payload, html) => {
    await started();
    mirror.onAudioStatus({ serial: 'R58M', ...payload });
    expect(byId('mirror').classList.contains('no-audio')).toBe(true);
    expect(toast()).toBe(html);
  });

  test.each([
    ['playing', { serial: 'R58M', state: 'playing', message: null }],
    ['another phone', { serial: 'OTHER', state: 'unavailable', message: 'x' }],
  ])('audio-status %s changes nothing', async (_name, payload) => {
    await started();
    mirror.onAudioStatus(payload);
    expect([byId('mirror').classList.contains('no-audio'), toast()]).toEqual([false, null]);
  });
});

describe('toolbar', () => {
  test.each([
    ['back', [{ type: 'backOrScreenOn', action: 0 }, { type: 'backOrScreenOn', action: 1 }]],
    ['home', [3, 3]],
    ['recents', [187, 187]],
    ['volup', [24, 24]],
    ['voldown', [25, 25]],
    ['power', [26, 26]],
    ['rotate', [{ type: 'rotateDevice' }]],
  ])('%s', async (act, expected) => {
    await started();
    button(act).click();
    const keys = expected.map((item, i) => (typeof item === 'number'
      ? { type: 'key', action: i, keycode: item, repeat: 0, metaState: 0 } : item));
    expect(controls()).toEqual(keys);
    expect(document.activeElement).toBe(screen);
  });

  test('the toggles flip their state, mark their buttons and act', async () => {
    await started();
    for (const act of ['notifications', 'screenoff', 'mute', 'ontop']) button(act).click();
    expect(['notifications', 'screenoff', 'mute', 'ontop'].map((act) => [button(act).classList.contains('on'), button(act).getAttribute('aria-pressed')]))
      .toEqual([[true, 'true'], [true, 'true'], [true, 'true'], [true, 'true']]);
    button('notifications').click();
    button('screenoff').click();
    expect(controls()).toEqual([
      { type: 'expandNotifications' }, { type: 'setDisplayPower', on: false },
      { type: 'collapsePanels' }, { type: 'setDisplayPower', on: true },
    ]);
    expect(calls('set_muted')).toEqual([{ serial: 'R58M', muted: true }]);
    expect(bridge.appWindow.setAlwaysOnTop).toHaveBeenLastCalledWith(true);
  });

  test('Disconnect ends the session: toggles off, on top off, title and home size back, list redrawn', async () => {
    devices = [{ serial: 'R58M', state: 'device', model: 'Pixel', wireless: false, hint: null }];
    await (await import('../src/devices.js')).refreshDevices();
    // The same list again is drawn afresh only when the end of the mirror forces it.
    byId('devices').insertAdjacentHTML('beforeend', '<li id="stale"></li>');
    await started();
    button('mute').click();
    button('notifications').click();
    button('ontop').click();
    button('disconnect').click();
    await settle();
    expect(state.current).toBeNull();
    expect(calls('stop_session')).toEqual([{ serial: 'R58M' }]);
    expect(['mute', 'notifications', 'ontop'].map((act) => button(act).getAttribute('aria-pressed'))).toEqual(['false', 'false', 'false']);
    expect(bridge.appWindow.setAlwaysOnTop).toHaveBeenLastCalledWith(false);
    expect(bridge.appWindow.setTitle).toHaveBeenLastCalledWith('Velacast');
    expect(bridge.appWindow.setSize).toHaveBeenLastCalledWith(1040, 760);
    expect(shown()).toBe('home');
    expect(calls('list_devices')).toHaveLength(2);
    expect(byId('stale')).toBeNull();
    expect(byId('devices').querySelectorAll('li.device')).toHaveLength(1);
  });

  test('Disconnect on a 1280 × 720 screen gives the home view a window that fits the screen', async () => {
    vi.stubGlobal('screen', { availWidth: 1280, availHeight: 720 });
    await started();
    button('disconnect').click();
    await settle();
    expect(bridge.appWindow.setSize).toHaveBeenLastCalledWith(1040, 633);
  });

  test('mute without a session does nothing', () => {
    button('mute').click();
    expect([calls('set_muted'), button('mute').getAttribute('aria-pressed')]).toEqual([[], 'false']);
  });

  test('a new session starts with mute and notifications off', async () => {
    await started();
    button('mute').click();
    button('disconnect').click();
    await settle();
    await started();
    expect(state.current.toggles.muted).toBe(false);
    expect(button('mute').classList.contains('on')).toBe(false);
  });
});

describe('what a start shows before its answer is what the phone gets', () => {
  test.each([
    { name: 'Mute', settings: {}, presses: ['mute'], pressed: true, gets: [{ muted: true }] },
    { name: 'Notifications', settings: {}, presses: ['notifications'], pressed: true, gets: [{ type: 'expandNotifications' }] },
    { name: 'Phone screen off', settings: {}, presses: ['screenoff'], pressed: true, gets: [{ type: 'setDisplayPower', on: false }] },
    { name: 'Mute pressed twice', settings: {}, presses: ['mute', 'mute'], pressed: false, gets: [] },
    { name: 'Phone screen off pressed with the setting on', settings: { screenOff: true }, presses: ['screenoff'], pressed: false, gets: [] },
  ])('$name during "Connecting…" takes effect once the start is answered', async ({ settings, presses, pressed, gets }) => {
    localStorage.setItem('settings', JSON.stringify(settings));
    const done = mirror.startMirror('R58M', 'Pixel', false);
    await settle();
    for (const act of presses) button(act).click();
    startAnswers[0].resolve(PIXEL_ANSWER);
    await done;
    await settle();
    expect(button(presses[0]).getAttribute('aria-pressed')).toBe(String(pressed));
    expect(delivered).toEqual(gets.map((effect) => ({ serial: 'R58M', ...effect })));
  });
});

describe('Record during "Connecting…"', () => {
  const steps = {
    record: async () => { button('record').click(); await settle(); },
    answer: async () => { startAnswers[0].resolve(PIXEL_ANSWER); await settle(); },
    refuse: async () => { startAnswers[0].reject('Timed out'); await settle(); },
    disconnect: async () => { button('disconnect').click(); await settle(); },
    // The recording of an earlier session of the phone ends (after the loss of the page, its stop runs
    // while the new start waits for it).
    earlierRecordingEnds: async () => { mirror.onRecordingStopped({ serial: 'R58M', paths: ['/v/a.mov'], error: null }); await settle(); },
  };

  test.each([
    { name: 'records once the start is answered', row: ['record', 'answer'], recording: true },
    { name: 'pressed twice, records once', row: ['record', 'record', 'answer'], recording: true },
    { name: 'then Disconnect: asks for no recording', row: ['record', 'disconnect', 'answer'], recording: false },
    { name: 'then a refused start: asks for no recording', row: ['record', 'refuse'], recording: false, banner: 'Timed out' },
    {
      name: 'then the end of an earlier recording of the phone: records once the start is answered',
      row: ['record', 'earlierRecordingEnds', 'answer'], recording: true, toast: 'Recording saved <a href="#">Show</a>',
    },
  ])('$name', async ({ row, recording, banner = null, toast: toastShown = null }) => {
    mirror.startMirror('R58M', 'Pixel', false);
    await settle();
    for (const step of row) await steps[step]();
    expect({
      asked: calls('start_recording').map((args) => args.serial),
      rec: !byId('status-rec').hidden,
      toast: toast(),
      banner: byId('banner').hidden ? null : byId('banner-text').textContent,
    }).toEqual({ asked: recording ? ['R58M'] : [], rec: recording, toast: toastShown, banner });
  });
});

describe('screenshots', () => {
  test('a screenshot while a second phone connects finds nothing to capture, not the first phone\'s picture', async () => {
    const context = { drawImage: vi.fn(), clearRect: vi.fn() };
    HTMLCanvasElement.prototype.getContext = () => context;
    await started('R58M');
    for (let i = 0; i < 2; i += 1) state.current.view.draw({ displayWidth: 240, displayHeight: 520, close() {} });
    button('screenshot').click();
    await vi.waitFor(() => expect(toast()).toMatch(/^Screenshot saved/));
    button('disconnect').click();
    await settle();
    expect(context.clearRect).toHaveBeenCalled();
    mirror.startMirror('OTHER', 'Galaxy', false);
    await settle();
    button('screenshot').click();
    await vi.waitFor(() => expect(toast()).toBe('Screenshot failed: Error: Nothing to capture yet'));
    expect(calls('save_screenshot')).toHaveLength(1);
    expect(bridge.clipboard.writeImage).toHaveBeenCalledTimes(1);
  });
});

describe('exactly one start owns the screen, whatever the order of starts, ends and answers', () => {
  const X = 'R58M';
  const Y = 'OTHER';
  let sessions;
  // The steps a row is written in. `i` is a start's index in the row, in the order of the starts.
  const steps = {
    start: async (serial) => {
      mirror.startMirror(serial, 'Pixel', false);
      sessions.push(state.current);
      await settle();
    },
    answer: async (i) => {
      startAnswers.find(({ args }) => args.onVideo === sessions[i].channel).resolve(PIXEL_ANSWER);
      await settle();
    },
    refuse: async (i) => {
      startAnswers.find(({ args }) => args.onVideo === sessions[i].channel).reject('Timed out');
      await settle();
    },
    video: async (i) => {
      sessions[i].channel.onmessage(sizeMessage(1080, 2400));
      await settle();
    },
    disconnect: async () => {
      button('disconnect').click();
      await settle();
    },
    // The stream of start i ends; its end names that start's channel.
    ended: async (i) => {
      mirror.onSessionEnded({ serial: sessions[i].serial, reason: 'gone', channel: sessions[i].channel.id });
      await settle();
    },
    // The native side answers the stops it holds, and the window its resizing.
    stopsAnswer: async () => {
      for (const stop of held.stops.splice(0)) stop.resolve(null);
      await settle();
      for (const size of held.sizes.splice(0)) size.resolve(null);
      await settle();
    },
  };

  test.each([
    {
      name: 'Disconnect pressed twice stops once and comes home once',
      row: async (s) => { await s.start(X); await s.answer(0); await s.disconnect(); await s.disconnect(); await s.stopsAnswer(); },
      owner: null, view: 'home', starts: [X], stops: [X], banner: null, sizes: [[1040, 760]],
    },
    {
      name: 'a start while a Disconnect still waits for its stop keeps the screen',
      row: async (s) => { await s.start(X); await s.answer(0); await s.disconnect(); await s.start(Y); await s.answer(1); await s.stopsAnswer(); },
      owner: 1, view: 'mirror', starts: [X, Y], stops: [X], banner: null, sizes: [], title: 'Pixel 8',
    },
    {
      name: 'Disconnect while the end of the stream is handled: one stop, then the reason',
      row: async (s) => { await s.start(X); await s.answer(0); await s.ended(0); await s.disconnect(); await s.stopsAnswer(); },
      owner: null, view: 'home', starts: [X], stops: [X], banner: `Disconnected from ${X}.\ngone`, sizes: [[1040, 760]],
    },
    {
      name: 'the end of the earlier stream arriving during a new start of the same phone is ignored',
      row: async (s) => { await s.start(X); await s.answer(0); await s.disconnect(); await s.stopsAnswer(); await s.start(X); await s.ended(0); await s.answer(1); },
      owner: 1, view: 'mirror', starts: [X, X], stops: [X], banner: null, sizes: [[1040, 760]], title: 'Pixel 8',
    },
    {
      name: 'the end of the new stream, once its video came, ends it',
      row: async (s) => { await s.start(X); await s.answer(0); await s.disconnect(); await s.stopsAnswer(); await s.start(X); await s.video(1); await s.ended(1); await s.stopsAnswer(); },
      owner: null, view: 'home', starts: [X, X], stops: [X, X], banner: `Disconnected from ${X}.\ngone`, sizes: [[1040, 760], [492, 950], [1040, 760]],
    },
    {
      name: 'the end of the stream before the start is answered ends the start with its reason; the late answer is stopped',
      row: async (s) => { await s.start(X); await s.ended(0); await s.stopsAnswer(); await s.answer(0); await s.stopsAnswer(); },
      owner: null, view: 'home', starts: [X], stops: [X, X], banner: `Disconnected from ${X}.\ngone`, sizes: [[1040, 760]],
    },
    {
      name: 'the end of the stream before the answer keeps its reason when the stopped start then fails',
      row: async (s) => { await s.start(X); await s.ended(0); await s.refuse(0); await s.stopsAnswer(); },
      owner: null, view: 'home', starts: [X], stops: [X], banner: `Disconnected from ${X}.\ngone`, sizes: [[1040, 760]],
    },
    {
      name: 'the end of a new start\'s stream before its answer ends it, after an earlier session of the phone',
      row: async (s) => { await s.start(X); await s.answer(0); await s.disconnect(); await s.stopsAnswer(); await s.start(X); await s.ended(0); await s.ended(1); await s.stopsAnswer(); },
      owner: null, view: 'home', starts: [X, X], stops: [X, X], banner: `Disconnected from ${X}.\ngone`, sizes: [[1040, 760], [1040, 760]],
    },
    {
      name: 'a late answer of a left start stops its session and leaves the next start alone',
      row: async (s) => { await s.start(X); await s.disconnect(); await s.stopsAnswer(); await s.start(Y); await s.answer(1); await s.video(0); await s.answer(0); await s.stopsAnswer(); },
      owner: 1, view: 'mirror', starts: [X, Y], stops: [X, X], banner: null, sizes: [[1040, 760]], title: 'Pixel 8',
    },
    {
      name: 'a late refusal of a left start shows nothing',
      row: async (s) => { await s.start(X); await s.disconnect(); await s.stopsAnswer(); await s.start(Y); await s.answer(1); await s.refuse(0); await s.stopsAnswer(); },
      owner: 1, view: 'mirror', starts: [X, Y], stops: [X], banner: null, sizes: [[1040, 760]], title: 'Pixel 8',
    },
    {
      name: 'a restart of the same phone asks for its session once the stop before it has answered',
      row: async (s) => {
        await s.start(X); await s.answer(0); await s.disconnect(); await s.start(X);
        expect(startAnswers).toHaveLength(1);
        await s.stopsAnswer(); await s.answer(1);
      },
      owner: 1, view: 'mirror', starts: [X, X], stops: [X], banner: null, sizes: [], title: 'Pixel 8',
    },
  ])('$name', async ({ row, owner, view, starts, stops, banner, sizes, title }) => {
    sessions = [];
    held.stops = [];
    held.sizes = [];
    await row(steps);
    const ownerIndex = sessions.indexOf(state.current);
    expect({
      owner: ownerIndex === -1 ? null : ownerIndex,
      view: shown(),
      starts: calls('start_session').map((args) => args.serial),
      stops: calls('stop_session').map((args) => args.serial),
      banner: byId('banner').hidden ? null : byId('banner-text').textContent,
      sizes: bridge.appWindow.setSize.mock.calls,
    }).toEqual({ owner, view, starts, stops, banner, sizes });
    if (title) expect(bridge.appWindow.setTitle).toHaveBeenLastCalledWith(title);
    // Only the owner's input reaches a phone, and only while it runs.
    bridge.invoke.mockClear();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', code: 'KeyA' }));
    const serial = owner === null ? null : sessions[owner].serial;
    expect(calls('send_control')).toEqual(serial ? [{ serial, msg: { type: 'text', text: 'a' } }] : []);
  });
});
