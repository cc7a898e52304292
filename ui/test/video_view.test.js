import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { codecFromConfig, VideoView } from '../src/video_view.js';

// A stand-in for WebCodecs' decoder: it records what it is given and lets a test set its queue size,
// report an error or hand out frames.
class FakeDecoder {
  static made = [];
  constructor({ output, error }) {
    this.output = output;
    this.error = error;
    this.state = 'unconfigured';
    this.decodeQueueSize = 0;
    this.chunks = [];
    FakeDecoder.made.push(this);
  }
  configure(config) {
    this.config = config;
    this.state = 'configured';
  }
  decode(chunk) { this.chunks.push(chunk); }
  close() { this.state = 'closed'; }
  fail(error) {
    this.state = 'closed';
    this.error(error);
  }
}

// A message channel whose messages a test delivers when it chooses.
class FakeChannel {
  static queued = [];
  constructor() {
    this.port1 = { onmessage: null, close: () => { this.port1.onmessage = null; } };
    this.port2 = { postMessage: (data) => FakeChannel.queued.push(() => this.port1.onmessage?.({ data })) };
  }
  static deliverAll() {
    const queued = FakeChannel.queued.splice(0);
    for (const deliver of queued) deliver();
  }
}

class FakeChunk {
  constructor({ type, timestamp, data }) {
    Object.assign(this, { type, timestamp, data: [...data] });
  }
}

const SPS = [0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1f, 0xaa];
const PPS = [0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80];
const CONFIG = [...SPS, ...PPS];

function message(kind, flags, value, payload = []) {
  const bytes = new Uint8Array(10 + payload.length);
  bytes[0] = kind;
  bytes[1] = flags;
  new DataView(bytes.buffer).setBigUint64(2, BigInt(value));
  bytes.set(payload, 10);
  return bytes;
}
const sizeMessage = (width, height) => message(0, 0, (BigInt(width) << 32n) | BigInt(height));
const configMessage = (payload = CONFIG) => message(1, 0, 0, payload);
const frame = (key, pts, payload = [9, 9]) => message(2, key ? 1 : 0, pts, payload);

let canvas;
let events;
let context;

let warmUp;

// A view; the decoder it makes at once only to get the webview's decoding ready is kept apart.
function makeView() {
  const view = new VideoView(canvas, events);
  [warmUp] = FakeDecoder.made.splice(0);
  return view;
}

beforeEach(() => {
  vi.useFakeTimers();
  FakeDecoder.made = [];
  vi.stubGlobal('VideoDecoder', FakeDecoder);
  vi.stubGlobal('EncodedVideoChunk', FakeChunk);
  FakeChannel.queued = [];
  vi.stubGlobal('MessageChannel', FakeChannel);
  context = { drawImage: vi.fn(), clearRect: vi.fn() };
  canvas = { width: 300, height: 150, getContext: vi.fn(() => context), toBlob: vi.fn() };
  events = { onSize: vi.fn(), onNeedKeyFrame: vi.fn(), onFirstFrame: vi.fn(), onFps: vi.fn() };
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('codecFromConfig', () => {
  test.each([
    ['a three-byte start code', [0, 0, 1, 0x67, 0x42, 0xc0, 0x1f], 'avc1.42c01f'],
    ['a four-byte start code', [0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28], 'avc1.640028'],
    ['an SPS with two bytes behind its header', [0, 0, 1, 0x67, 0x42, 0xc0], 'avc1.42e01f'],
    ['no SPS at all', [0, 0, 1, 0x68, 0xce, 0x3c, 0x80], 'avc1.42e01f'],
    ['a PPS before the SPS', [0, 0, 1, 0x68, 0xce, 0x3c, 0x80, 0, 0, 1, 0x27, 0x4d, 0x40, 0x1e, 0x00], 'avc1.4d401e'],
    ['an empty payload', [], 'avc1.42e01f'],
  ])('%s', (_name, bytes, codec) => {
    expect(codecFromConfig(new Uint8Array(bytes))).toBe(codec);
  });
});

describe('size messages', () => {
  test('a new size resizes the canvas and reports it; the same size again does nothing', () => {
    const view = makeView();
    view.handle(sizeMessage(1080, 2400));
    expect([view.width, view.height, canvas.width, canvas.height]).toEqual([1080, 2400, 1080, 2400]);
    expect(events.onSize).toHaveBeenCalledWith(1080, 2400);
    view.handle(sizeMessage(1080, 2400));
    view.handle(sizeMessage(0, 0).subarray(0, 9));
    expect(events.onSize).toHaveBeenCalledOnce();
    view.handle(sizeMessage(2400, 1080));
    expect(events.onSize).toHaveBeenLastCalledWith(2400, 1080);
  });

  test('a first size of 0 × 0 equals the initial size and is not reported', () => {
    makeView().handle(sizeMessage(0, 0));
    expect(events.onSize).not.toHaveBeenCalled();
  });

  test('a message inside a larger buffer is read at its own offset', () => {
    const outer = new Uint8Array(30);
    outer.set(sizeMessage(640, 360), 7);
    const view = makeView();
    view.handle(outer.subarray(7, 17));
    expect([view.width, view.height]).toEqual([640, 360]);
  });
});

describe('the decoder made ahead', () => {
  test('is configured for the default codec, decodes nothing and goes when the stream gets its own decoder', () => {
    const view = makeView();
    expect(warmUp.config).toEqual({ codec: 'avc1.42e01f', optimizeForLatency: true });
    view.handle(frame(true, 1));
    expect(warmUp.chunks).toEqual([]);
    expect(view.decoder).toBeNull();
    view.handle(configMessage());
    expect(warmUp.state).toBe('closed');
    expect(FakeDecoder.made).toHaveLength(1);
  });

  test('goes with a view that never got a stream, and a webview without decoder makes none', () => {
    makeView().reset();
    expect(warmUp.state).toBe('closed');
    vi.stubGlobal('VideoDecoder', undefined);
    expect(makeView().warmUp).toBeNull();
  });
});

describe('decoding', () => {
  test('configures a low-latency decoder without a description', () => {
    const view = makeView();
    view.handle(configMessage());
    expect(FakeDecoder.made).toHaveLength(1);
    expect(FakeDecoder.made[0].config).toEqual({ codec: 'avc1.42c01f', optimizeForLatency: true, hardwareAcceleration: 'prefer-hardware' });
    expect(view.codec).toBe('avc1.42c01f');
  });

  test('frames before the first configuration are dropped without a report', () => {
    const view = makeView();
    view.handle(frame(true, 0, [1]));
    view.handle(frame(false, 1, [2]));
    expect([warmUp.chunks, view.decoder, events.onNeedKeyFrame.mock.calls]).toEqual([[], null, []]);
    // Nor do they count as the key frame that the first configuration waits for.
    view.handle(configMessage());
    view.handle(frame(false, 2, [3]));
    view.handle(frame(true, 3, [4]));
    expect(FakeDecoder.made[0].chunks).toEqual([{ type: 'key', timestamp: 3, data: [...CONFIG, 4] }]);
    expect(events.onNeedKeyFrame).not.toHaveBeenCalled();
  });

  test('after a configuration, delta frames wait for a key frame, which carries the configuration', () => {
    const view = makeView();
    view.handle(configMessage());
    view.handle(frame(false, 1000, [1]));
    view.handle(frame(true, 2000, [2, 2]));
    view.handle(frame(false, 3000, [3]));
    expect(FakeDecoder.made[0].chunks).toEqual([
      { type: 'key', timestamp: 2000, data: [...CONFIG, 2, 2] },
      { type: 'delta', timestamp: 3000, data: [3] },
    ]);
  });

  test('the same codec string keeps the decoder but still waits for a key frame with the configuration', () => {
    const view = makeView();
    view.handle(configMessage());
    view.handle(frame(true, 0, [1]));
    view.handle(configMessage());
    view.handle(frame(false, 1, [2]));
    view.handle(frame(true, 2, [3]));
    expect(FakeDecoder.made).toHaveLength(1);
    expect(FakeDecoder.made[0].chunks.map((chunk) => chunk.data)).toEqual([[...CONFIG, 1], [...CONFIG, 3]]);
  });

  test('other parameter sets with the same codec string (a rotation) get a new decoder', () => {
    const view = makeView();
    view.handle(configMessage());
    view.handle(configMessage([...SPS.slice(0, -1), 0xbb, ...PPS]));
    expect(FakeDecoder.made).toHaveLength(2);
    expect(FakeDecoder.made[0].state).toBe('closed');
    expect(view.codec).toBe('avc1.42c01f');
  });

  test('a new codec string replaces the decoder', () => {
    const view = makeView();
    view.handle(configMessage());
    view.handle(configMessage([0, 0, 1, 0x67, 0x64, 0x00, 0x28, 0x01]));
    expect(FakeDecoder.made).toHaveLength(2);
    expect(FakeDecoder.made[0].state).toBe('closed');
    expect(view.codec).toBe('avc1.640028');
  });

  test('the presentation time reaches the decoder in microseconds, also above 32 bits', () => {
    const view = makeView();
    view.handle(configMessage());
    view.handle(frame(true, 1_765_700_000_123_456));
    expect(FakeDecoder.made[0].chunks[0].timestamp).toBe(1_765_700_000_123_456);
  });

  test.each([
    [30, false],
    [31, true],
  ])('with %i chunks waiting, the frame is dropped: %s', (queued, dropped) => {
    const view = makeView();
    view.handle(configMessage());
    view.handle(frame(true, 0));
    const decoder = FakeDecoder.made[0];
    decoder.decodeQueueSize = queued;
    view.handle(frame(false, 1));
    view.handle(frame(false, 2));
    expect(decoder.chunks).toHaveLength(dropped ? 1 : 3);
    expect(events.onNeedKeyFrame).toHaveBeenCalledTimes(dropped ? 1 : 0);
    decoder.decodeQueueSize = 0;
    view.handle(frame(true, 3));
    expect(decoder.chunks.at(-1).timestamp).toBe(3);
  });

  test('frames that arrive late after a stall of the page are all decoded, and no key frame is asked for', () => {
    let now = 50_000;
    vi.spyOn(performance, 'now').mockImplementation(() => now);
    const view = makeView();
    view.handle(configMessage());
    // 60 frames a second with one key frame; the page stalls for 400 ms after the third frame, and the
    // frames sent meanwhile arrive at once behind it.
    const arrivals = [[50_000, 0, true], [50_016, 16], [50_033, 33], [50_433, 50], [50_433, 66], [50_434, 83], [50_440, 100], [50_450, 116]];
    for (const [arrival, pts, key] of arrivals) {
      now = arrival;
      view.handle(frame(key === true, pts * 1000));
    }
    expect(FakeDecoder.made[0].chunks.map((chunk) => chunk.timestamp / 1000)).toEqual(arrivals.map(([, pts]) => pts));
    expect(events.onNeedKeyFrame).not.toHaveBeenCalled();
  });

  test('the key frame asked for is decoded with its configuration while the queue still looks full, as after a stall', () => {
    const view = makeView();
    view.handle(configMessage());
    view.handle(frame(true, 0, [1]));
    const decoder = FakeDecoder.made[0];
    // The burst that a stall leaves behind fills the queue faster than the decoder reports taking it.
    decoder.decodeQueueSize = 31;
    view.handle(frame(false, 1, [2]));
    expect([view.needsKeyFrame, events.onNeedKeyFrame.mock.calls.length]).toEqual([true, 1]);
    // The phone answers the request with its configuration and a key frame.
    decoder.decodeQueueSize = 45;
    view.handle(configMessage());
    view.handle(frame(false, 2, [3]));
    view.handle(frame(true, 3, [4]));
    expect(decoder.chunks.map((chunk) => [chunk.type, chunk.data])).toEqual([['key', [...CONFIG, 1]], ['key', [...CONFIG, 4]]]);
    expect(view.needsKeyFrame).toBe(false);
    // Delta frames still give way to back-pressure.
    view.handle(frame(false, 4, [5]));
    expect([decoder.chunks.length, view.needsKeyFrame, events.onNeedKeyFrame.mock.calls.length]).toEqual([2, true, 2]);
  });

  test('a decoder error drops the decoder, asks for a key frame and waits for a new configuration', () => {
    const view = makeView();
    view.handle(configMessage());
    view.handle(frame(true, 0));
    FakeDecoder.made[0].fail(new Error('Decode error'));
    expect(view.decoder).toBeNull();
    expect(view.codec).toBe('');
    expect(events.onNeedKeyFrame).toHaveBeenCalledOnce();
    view.handle(frame(true, 1));
    view.handle(configMessage());
    view.handle(frame(true, 2));
    expect(FakeDecoder.made).toHaveLength(2);
    expect(FakeDecoder.made[1].chunks.map((chunk) => chunk.timestamp)).toEqual([2]);
  });
});

describe('painting', () => {
  const videoFrame = (width, height) => ({ displayWidth: width, displayHeight: height, close: vi.fn() });

  test('each frame is drawn at the origin and closed; the first one is reported once', () => {
    const view = makeView();
    view.handle(sizeMessage(320, 240));
    const first = videoFrame(320, 240);
    view.draw(first);
    view.draw(videoFrame(320, 240));
    expect(context.drawImage).toHaveBeenCalledWith(first, 0, 0);
    expect(first.close).toHaveBeenCalled();
    expect(events.onFirstFrame).toHaveBeenCalledOnce();
    expect(view.gotFrame).toBe(true);
  });

  test('a decoded frame is drawn at once; while the page has not shown it, newer ones wait and only the newest is drawn after the paint', () => {
    const view = makeView();
    view.handle(configMessage());
    const output = FakeDecoder.made[0].output;
    const [first, overtaken, newest, later] = [1, 2, 3, 4].map(() => videoFrame(2, 2));
    output(first);
    expect(context.drawImage.mock.calls).toEqual([[first, 0, 0]]);
    output(overtaken);
    output(newest);
    expect(overtaken.close).toHaveBeenCalled();
    expect(context.drawImage).toHaveBeenCalledTimes(1);
    vi.advanceTimersToNextFrame();
    expect(context.drawImage).toHaveBeenCalledTimes(1);  // not inside the page's paint
    FakeChannel.deliverAll();
    expect(context.drawImage).toHaveBeenLastCalledWith(newest, 0, 0);
    expect(newest.close).toHaveBeenCalled();
    vi.advanceTimersToNextFrame();
    output(later);
    expect(context.drawImage).toHaveBeenLastCalledWith(later, 0, 0);
    expect(context.drawImage).toHaveBeenCalledTimes(3);
  });

  test('a reset lets the waiting frame go unpainted', () => {
    const view = makeView();
    view.handle(configMessage());
    const [shown, waiting] = [videoFrame(2, 2), videoFrame(2, 2)];
    FakeDecoder.made[0].output(shown);
    FakeDecoder.made[0].output(waiting);
    view.reset();
    expect(waiting.close).toHaveBeenCalled();
    vi.advanceTimersToNextFrame();
    FakeChannel.deliverAll();
    expect(context.drawImage).toHaveBeenCalledOnce();
  });

  test('a frame of another size resizes the canvas but not the video size', () => {
    const view = makeView();
    view.handle(sizeMessage(320, 240));
    view.draw(videoFrame(320, 256));
    expect([canvas.width, canvas.height, view.width, view.height]).toEqual([320, 256, 320, 240]);
  });

  test.each([
    [59, 1004, 59],
    [61, 1010, 60],
    [30, 1500, 20],
  ])('%i frames over %i ms report %i', (frames, elapsed, fps) => {
    let now = 1000;
    vi.spyOn(performance, 'now').mockImplementation(() => now);
    const view = makeView();
    now += 999;
    for (let i = 0; i < frames - 1; i += 1) view.draw(videoFrame(2, 2));
    expect(events.onFps).not.toHaveBeenCalled();
    now = 1000 + elapsed;
    view.draw(videoFrame(2, 2));
    expect(events.onFps.mock.calls).toEqual([[fps]]);
    expect(view.frames).toBe(0);
  });

  test('a view that paints nothing reports 0 once a second, and nothing after its reset', () => {
    const view = makeView();
    vi.advanceTimersByTime(1000);
    expect(events.onFps).toHaveBeenCalledWith(0);
    view.reset();
    vi.advanceTimersByTime(5000);
    expect(events.onFps).toHaveBeenCalledOnce();
  });
});

describe('snapshotPng', () => {
  const picture = (callback, type) => callback(new Blob([new Uint8Array([0x89, 0x50])], { type }));

  test.each([
    // The canvas is shared by every session: before this view paints, it holds another session's picture.
    ['a canvas that this view has not painted yet', false, 300, picture],
    ['a painted canvas with a zero side', true, 0, picture],
    ['a painted canvas that yields no picture', true, 300, (callback) => callback(null)],
  ])('%s fails with the message for the user', async (_name, paint, width, toBlob) => {
    const view = makeView();
    if (paint) view.draw({ displayWidth: width, displayHeight: 150, close() {} });
    canvas.toBlob = toBlob;
    await expect(view.snapshotPng()).rejects.toThrow('Nothing to capture yet');
  });

  test('yields the PNG bytes of the canvas once the view has painted', async () => {
    const view = makeView();
    view.draw({ displayWidth: 300, displayHeight: 150, close() {} });
    canvas.toBlob = picture;
    expect([...await view.snapshotPng()]).toEqual([0x89, 0x50]);
  });

  // A rotation: the size message clears the canvas at the new size. Until a frame of that size is
  // painted, a screenshot would be a black picture, so there is nothing to capture; a late picture of the
  // old size from the decoder that ran before does not count either.
  test('from a new size until a frame of that size is painted there is nothing to capture', async () => {
    const view = makeView();
    canvas.toBlob = picture;
    view.handle(sizeMessage(720, 1600));
    view.handle(configMessage());
    const upright = FakeDecoder.made[0];
    upright.output({ displayWidth: 720, displayHeight: 1600, close() {} });
    expect([...await view.snapshotPng()]).toEqual([0x89, 0x50]);

    view.handle(sizeMessage(1600, 720));
    expect([canvas.width, canvas.height]).toEqual([1600, 720]);
    await expect(view.snapshotPng()).rejects.toThrow('Nothing to capture yet');
    vi.advanceTimersToNextFrame();
    upright.output({ displayWidth: 720, displayHeight: 1600, close() {} });
    await expect(view.snapshotPng()).rejects.toThrow('Nothing to capture yet');

    // The first picture of the new size changes the canvas's size back as it is drawn: the next one counts.
    view.handle(configMessage([...CONFIG, 0x01]));
    vi.advanceTimersToNextFrame();
    FakeDecoder.made[1].output({ displayWidth: 1600, displayHeight: 720, close() {} });
    await expect(view.snapshotPng()).rejects.toThrow('Nothing to capture yet');
    vi.advanceTimersToNextFrame();
    FakeDecoder.made[1].output({ displayWidth: 1600, displayHeight: 720, close() {} });
    expect([...await view.snapshotPng()]).toEqual([0x89, 0x50]);
  });

  test('after a new size, a frame of that size from the decoder that kept running counts', async () => {
    const view = makeView();
    canvas.toBlob = picture;
    view.handle(configMessage());
    view.handle(sizeMessage(640, 360));
    FakeDecoder.made[0].output({ displayWidth: 640, displayHeight: 360, close() {} });
    expect([...await view.snapshotPng()]).toEqual([0x89, 0x50]);
  });

  test('the end of the view blanks the canvas for the next session', () => {
    const view = makeView();
    view.draw({ displayWidth: 300, displayHeight: 150, close() {} });
    view.reset();
    expect(context.clearRect).toHaveBeenCalledWith(0, 0, 300, 150);
  });
});

test('supported tells whether the webview has a video decoder', () => {
  expect(VideoView.supported()).toBe(true);
  vi.stubGlobal('VideoDecoder', undefined);
  expect(VideoView.supported()).toBe(false);
});
