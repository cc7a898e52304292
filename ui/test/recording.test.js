import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { loadDocument, settle } from './document.js';

const bridge = vi.hoisted(() => ({
  invoke: vi.fn(),
  clipboard: { writeImage: vi.fn() },
  opener: { revealItemInDir: vi.fn(() => Promise.resolve()) },
}));
vi.mock('../src/bridge.js', () => bridge);

let recording;
let state;
const byId = (id) => document.getElementById(id);
const toast = () => (byId('toast').hidden ? null : byId('toast').innerHTML);
const banner = () => (byId('banner').hidden ? null : [byId('banner-text').textContent, byId('banner').className]);
const recordButton = () => document.querySelector('[data-act=record]');
// The page's current session as the recording flow sees it: its serial, its view and its start's answer
// (given unless a test holds it); null for none.
const setSession = (serial, view = { width: 1080, height: 2400 }, whenAnswered = Promise.resolve(true)) => {
  state.current = serial === null ? null : { serial, view, ending: false, whenAnswered };
};

beforeEach(async () => {
  vi.useFakeTimers();
  vi.clearAllMocks();
  vi.resetModules();
  loadDocument();
  recording = await import('../src/recording.js');
  state = (await import('../src/mirror_state.js')).mirrorPage;
  bridge.invoke.mockResolvedValue(null);
});

afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});

describe('recordingName and recordingTime', () => {
  test('a name taken on 7 March 2026 at 09:05:02', () => {
    expect(recording.recordingName(new Date(2026, 2, 7, 9, 5, 2))).toBe('Velacast 2026-03-07 at 09.05.02');
  });

  test.each([
    [0, '0:00'], [59, '0:59'], [61, '1:01'], [3599, '59:59'], [3600, '1:00:00'], [3725, '1:02:05'], [36000, '10:00:00'],
  ])('%i s reads %s', (seconds, text) => {
    expect(recording.recordingTime(seconds)).toBe(text);
  });
});

describe('toggleRecording', () => {
  test('a start marks the button, shows the REC tag and counts; a second press asks for the stop only', async () => {
    setSession('R58M');
    vi.setSystemTime(new Date(2026, 2, 7, 9, 5, 2));
    await recording.toggleRecording();
    expect(bridge.invoke).toHaveBeenCalledWith('start_recording', { serial: 'R58M', name: 'Velacast 2026-03-07 at 09.05.02' });
    expect(recordButton().classList.contains('recording')).toBe(true);
    expect([recordButton().dataset.tip, recordButton().getAttribute('aria-label')]).toEqual(['Stop recording', 'Stop recording']);
    expect([byId('status-rec').hidden, byId('status-rec-time').textContent]).toEqual([false, '0:00']);
    await vi.advanceTimersByTimeAsync(61_000);
    expect(byId('status-rec-time').textContent).toBe('1:01');

    await recording.toggleRecording();
    expect(bridge.invoke).toHaveBeenLastCalledWith('stop_recording', { serial: 'R58M' });
    expect(recordButton().classList.contains('recording')).toBe(true);
  });

  test('without a session nothing is asked', async () => {
    await recording.toggleRecording();
    expect(bridge.invoke).not.toHaveBeenCalled();
  });

  // The user presses Record, then Disconnect before start_recording has answered.
  test.each([
    ['the answer comes after the session ended', async (answer) => { setSession(null); answer(); }],
    ['the recording\'s end overtakes the answer', async (answer) => {
      setSession(null);
      recording.onRecordingStopped({ serial: 'R58M', paths: [], error: null });
      answer();
    }],
    ['the recording ends before the answer while the session still shows', async (answer) => {
      recording.onRecordingStopped({ serial: 'R58M', paths: [], error: 'No space left on device (os error 28)' });
      answer();
    }],
  ])('%s: no REC runs, and the next session records its own phone', async (_name, steps) => {
    setSession('R58M');
    let answer;
    bridge.invoke.mockImplementationOnce(() => new Promise((resolve) => { answer = () => resolve(null); }));
    const pressed = recording.toggleRecording();
    await settle();
    await steps(() => answer());
    await pressed;
    expect([state.activeRecording, recordButton().classList.contains('recording'), byId('status-rec').hidden]).toEqual([null, false, true]);
    setSession('OTHER');
    await recording.toggleRecording();
    expect(bridge.invoke).toHaveBeenLastCalledWith('start_recording', expect.objectContaining({ serial: 'OTHER' }));
    expect(state.activeRecording.serial).toBe('OTHER');
  });

  // A double click, or a second press while the answer is slow: the recording on its way goes on, and the
  // native side's refusal of a second one is never asked for.
  test('a second press while the start is on its way is ignored: one start, no toast, and the REC tag runs', async () => {
    setSession('R58M');
    let answer;
    bridge.invoke.mockImplementation(() => (answer ? Promise.reject('Already recording.') : new Promise((resolve) => { answer = () => resolve(null); })));
    const pressed = recording.toggleRecording();
    await settle();
    await recording.toggleRecording();
    answer();
    await pressed;
    expect(bridge.invoke.mock.calls.map(([cmd]) => cmd)).toEqual(['start_recording']);
    expect([toast(), byId('status-rec').hidden, state.activeRecording?.serial]).toEqual([null, false, 'R58M']);
  });

  test('a refused start of a session that ended meanwhile shows nothing in the next one', async () => {
    setSession('R58M');
    let refuse;
    bridge.invoke.mockImplementationOnce(() => new Promise((_resolve, reject) => { refuse = () => reject('R58M is not connected'); }));
    const pressed = recording.toggleRecording();
    await settle();
    setSession('OTHER');
    refuse();
    await pressed;
    expect(toast()).toBeNull();
  });

  test('a refused start shows its escaped error in a toast', async () => {
    setSession('R58M');
    bridge.invoke.mockRejectedValueOnce('start_recording is not available in this build yet.<b>');
    await recording.toggleRecording();
    expect(toast()).toBe('Could not start recording: start_recording is not available in this build yet.&lt;b&gt;');
    expect(state.activeRecording).toBeNull();
    expect(byId('status-rec').hidden).toBe(true);
  });
});

describe('onRecordingStopped', () => {
  async function recordingOn(serial) {
    setSession(serial);
    await recording.toggleRecording();
  }

  // A size message of the recording's phone while it records: the screen rotated.
  const rotate = () => recording.noteVideoSize('R58M', 2400, 1080);

  test.each([
    ['two paths after a rotation', ['/v/a.mov', '/v/b.mov'], null, rotate, 'Recording saved as 2 files (the screen rotated) <a href="#">Show</a>', '/v/b.mov'],
    // A long recording goes on in a new file before the movie's 32-bit fields would overflow.
    ['two paths of the same size', ['/v/a.mov', '/v/b.mov'], null, () => recording.noteVideoSize('R58M', 1080, 2400),
      'Recording saved as 2 files <a href="#">Show</a>', '/v/b.mov'],
    ['one path', ['/v/a.mov'], null, null, 'Recording saved <a href="#">Show</a>', '/v/a.mov'],
    ['no paths', [], null, null, 'Recording stopped before any video arrived.', null],
    ['an error with a path', ['/v/a.mov'], 'disk <full>', null, 'Recording stopped: disk &lt;full&gt; <a href="#">Show</a>', '/v/a.mov'],
  ])('%s: a toast while the session shows', async (_name, paths, error, meanwhile, html, shown) => {
    await recordingOn('R58M');
    meanwhile?.();
    recording.onRecordingStopped({ serial: 'R58M', paths, error });
    expect(toast()).toBe(html);
    expect([state.activeRecording, recordButton().classList.contains('recording'), byId('status-rec').hidden]).toEqual([null, false, true]);
    byId('toast').querySelector('a')?.click();
    if (shown) expect(bridge.opener.revealItemInDir).toHaveBeenCalledWith(shown);
    else expect(bridge.opener.revealItemInDir).not.toHaveBeenCalled();
  });

  test.each([
    ['an error and a path', ['/v/a.mov'], 'write failed', ['Recording stopped: write failed: /v/a.mov', 'banner']],
    ['two paths', ['/v/a.mov', '/v/b.mov'], null, ['Recording saved as 2 files (the screen rotated): /v/b.mov', 'banner info']],
    ['nothing', [], null, ['Recording stopped before any video arrived.', 'banner info']],
  ])('%s after the session ended: a banner', async (_name, paths, error, expected) => {
    await recordingOn('R58M');
    rotate();
    setSession(null);
    recording.onRecordingStopped({ serial: 'R58M', paths, error });
    expect(banner()).toEqual(expected);
    expect(toast()).toBeNull();
  });

  test('the end of another phone\'s recording is ignored while one runs', async () => {
    await recordingOn('R58M');
    recording.onRecordingStopped({ serial: 'OTHER', paths: [], error: null });
    expect(state.activeRecording.serial).toBe('R58M');
    expect(toast()).toBeNull();
  });
});

describe('takeScreenshot', () => {
  const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47]);

  test('saves the PNG, copies it and offers to show it', async () => {
    setSession('R58M', { snapshotPng: () => Promise.resolve(png) });
    bridge.invoke.mockResolvedValueOnce('/p/Screenshot-1.png');
    bridge.clipboard.writeImage.mockResolvedValueOnce(null);
    await recording.takeScreenshot();
    expect(bridge.invoke).toHaveBeenCalledWith('save_screenshot', png);
    expect(bridge.clipboard.writeImage).toHaveBeenCalledWith(png);
    expect(toast()).toBe('Screenshot saved and copied <a href="#">Show</a>');
    byId('toast').querySelector('a').click();
    expect(bridge.opener.revealItemInDir).toHaveBeenCalledWith('/p/Screenshot-1.png');
  });

  test('a refused clipboard leaves out "and copied"', async () => {
    setSession('R58M', { snapshotPng: () => Promise.resolve(png) });
    bridge.invoke.mockResolvedValueOnce('/p/s.png');
    bridge.clipboard.writeImage.mockRejectedValueOnce('no clipboard');
    await recording.takeScreenshot();
    expect(toast()).toBe('Screenshot saved <a href="#">Show</a>');
  });

  test.each([
    ['the snapshot fails', () => Promise.reject(new Error('Nothing to capture yet')), null, 'Screenshot failed: Error: Nothing to capture yet'],
    ['the save fails', () => Promise.resolve(png), 'save_screenshot is not available in this build yet.', 'Screenshot failed: save_screenshot is not available in this build yet.'],
    ['the save fails with markup in its error', () => Promise.resolve(png), 'No room in <Pictures> & <Downloads>', 'Screenshot failed: No room in &lt;Pictures&gt; &amp; &lt;Downloads&gt;'],
  ])('%s', async (_name, snapshotPng, refusal, html) => {
    setSession('R58M', { snapshotPng });
    if (refusal) bridge.invoke.mockRejectedValueOnce(refusal);
    await recording.takeScreenshot();
    expect(toast()).toBe(html);
    expect(bridge.clipboard.writeImage).not.toHaveBeenCalled();
  });

  test('a second toast replaces the first and starts the 4 s again', async () => {
    const { showToast } = await import('../src/toast.js');
    showToast('one');
    await vi.advanceTimersByTimeAsync(3000);
    showToast('two');
    await vi.advanceTimersByTimeAsync(3000);
    expect(toast()).toBe('two');
    await vi.advanceTimersByTimeAsync(1000);
    expect(toast()).toBeNull();
    await settle();
  });
});
