// The video view: decodes one session's H.264 stream with the webview's WebCodecs decoder and paints
// every decoded frame on the mirror canvas. It reads the messages of the session's video channel (a
// kind byte, a flag byte, an 8-byte big-endian value, then the payload) and tells its owner about the
// video size, needed key frames, the first painted frame and the painted frame rate.

import { encodePng } from './png_encoder.js';

export const VIDEO_SESSION = 0;
export const VIDEO_CONFIG = 1;
export const VIDEO_MEDIA = 2;

const HEADER_SIZE = 10;
const KEY_FLAG = 1;
// More chunks than this waiting in the decoder means the picture lags: skip to the next key frame.
export const MAX_DECODE_QUEUE = 30;
const FPS_INTERVAL_MS = 1000;
const DEFAULT_CODEC = 'avc1.42e01f';

const hex2 = (byte) => byte.toString(16).padStart(2, '0');

function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) return false;
  return true;
}

// The decoder's codec string for a configuration payload (Annex-B parameter sets): "avc1." and the
// profile, constraint flags and level of the first sequence parameter set that has all three.
export function codecFromConfig(bytes) {
  for (let t = 0; t + 4 < bytes.length; t += 1) {
    if (bytes[t] !== 0 || bytes[t + 1] !== 0 || bytes[t + 2] !== 1) continue;
    const n = t + 3;
    if ((bytes[n] & 0x1f) === 7 && n + 3 < bytes.length) {
      return `avc1.${hex2(bytes[n + 1])}${hex2(bytes[n + 2])}${hex2(bytes[n + 3])}`;
    }
  }
  return DEFAULT_CODEC;
}

// A decoder that decodes nothing: it only gets the webview's decoding ready. A failure is of no concern.
function warmUpDecoder() {
  try {
    const decoder = new VideoDecoder({ output: (frame) => frame.close(), error: () => {} });
    decoder.configure({ codec: DEFAULT_CODEC, optimizeForLatency: true });
    return decoder;
  } catch {
    return null;
  }
}

/**
 * @typedef {object} VideoViewEvents
 * @property {(width: number, height: number) => void} onSize the video size changed
 * @property {() => void} onNeedKeyFrame the decoder failed, or a frame was dropped for back-pressure; the
 *   view needs a key frame (`needsKeyFrame`) from then until one goes to the decoder
 * @property {() => void} onFirstFrame the first frame was painted
 * @property {(fps: number) => void} onFps the painted frame rate, about once a second
 */

export class VideoView {
  // True when the webview has a WebCodecs video decoder.
  static supported() {
    return typeof globalThis.VideoDecoder === 'function';
  }

  /**
   * @param {HTMLCanvasElement} canvas
   * @param {VideoViewEvents} events
   */
  constructor(canvas, events) {
    this.canvas = canvas;
    this.width = 0;
    this.height = 0;
    // Opaque and desynchronized: the frame goes to the screen without compositing delays.
    this.ctx = canvas.getContext('2d', { alpha: false, desynchronized: true });
    this.decoder = null;
    // The webview sets up its decoding machinery when the first decoder of the page is configured, which
    // takes about a second and holds up the page; a decoder configured now does that while the phone
    // starts, and goes when the stream's own decoder is made.
    this.warmUp = VideoView.supported() ? warmUpDecoder() : null;
    this.codec = '';
    this.pendingConfig = null;
    // The parameter sets that the current decoder was made for.
    this.decoderConfig = null;
    this.waitingForKey = true;
    // True from a report of onNeedKeyFrame until a key frame goes to the decoder.
    this.needsKeyFrame = false;
    this.gotFrame = false;
    // Whether the canvas holds a picture of the current video size. A new size clears the canvas, and
    // until a frame of that size is painted there is nothing to capture; the decoder that ran when the
    // size changed (`decoderAtResize`) can still hand out pictures of the old size, which do not count.
    this.sizePainted = false;
    this.decoderAtResize = null;
    this.events = events;
    this.frames = 0;
    // The newest decoded frame not drawn yet; whether the canvas holds a picture the page has not shown
    // yet; the road that brings the waiting frame to be drawn once the page has been painted.
    this.nextFrame = null;
    this.nextFrameDecoder = null;
    this.unshown = false;
    this.afterPaint = new MessageChannel();
    this.afterPaint.port1.onmessage = () => { if (!this.unshown) this.drawNext(); };
    // The timer runs for the view's life, so a picture that stops changing reports 0 fps.
    this.fpsTimer = setInterval(() => this.reportFps(), FPS_INTERVAL_MS);
    this.fpsSince = performance.now();
  }

  // One channel message (a Uint8Array). A message shorter than its header is refused whole.
  handle(message) {
    if (!message || message.length < HEADER_SIZE) return;
    const view = new DataView(message.buffer, message.byteOffset, message.byteLength);
    const kind = message[0];
    const flags = message[1];
    const high = view.getUint32(2);
    const low = view.getUint32(6);
    const payload = message.subarray(HEADER_SIZE);
    if (kind === VIDEO_SESSION) {
      this.resize(high, low);
    } else if (kind === VIDEO_CONFIG) {
      const changed = !this.decoderConfig || !sameBytes(this.decoderConfig, payload);
      this.pendingConfig = payload.slice();
      // Measured: this webview's decoder keeps decoding at the old size when new parameter sets with
      // the same codec string (a rotation) arrive in band, so other parameter sets get a new decoder.
      if (changed) this.dropDecoder();
      this.configure(codecFromConfig(this.pendingConfig));
      this.decoderConfig = this.pendingConfig;
      this.waitingForKey = true;
    } else if (kind === VIDEO_MEDIA) {
      // The presentation time in microseconds; below 2^53 for any real stream.
      this.decode(payload, (flags & KEY_FLAG) !== 0, high * 0x100000000 + low);
    }
  }

  resize(width, height) {
    if (width === this.width && height === this.height) return;
    this.width = width;
    this.height = height;
    this.canvas.width = width;
    this.canvas.height = height;
    this.sizePainted = false;
    this.decoderAtResize = this.decoder;
    this.events.onSize(width, height);
  }

  // Makes a decoder for `codec`, unless the configured one already decodes it.
  configure(codec) {
    if (this.decoder && this.decoder.state === 'configured' && this.codec === codec) return;
    this.dropDecoder();
    this.codec = codec;
    const decoder = new VideoDecoder({
      output: (frame) => this.present(frame, decoder),
      error: (error) => {
        console.error('decoder error', error);
        if (this.decoder !== decoder) return;
        this.dropDecoder();
        this.askForKeyFrame();
      },
    });
    this.decoder = decoder;
    this.endWarmUp();
    // No description: the parameter sets come in band, in front of the key frame.
    decoder.configure({ codec, optimizeForLatency: true, hardwareAcceleration: 'prefer-hardware' });
  }

  endWarmUp() {
    if (this.warmUp && this.warmUp.state !== 'closed') this.warmUp.close();
    this.warmUp = null;
  }

  dropDecoder() {
    if (this.decoder && this.decoder.state !== 'closed') this.decoder.close();
    this.decoder = null;
    this.decoderConfig = null;
    this.codec = '';
    this.waitingForKey = true;
  }

  askForKeyFrame() {
    this.needsKeyFrame = true;
    this.events.onNeedKeyFrame();
  }

  decode(data, key, timestamp) {
    const decoder = this.decoder;
    if (!decoder || decoder.state !== 'configured') return;
    if (this.waitingForKey) {
      if (!key) return;
      this.waitingForKey = false;
    }
    // Back-pressure drops delta frames only. A key frame is what the picture waits for once it lags: a
    // stall of the page hands the decoder a burst of frames before it has reported the ones it took, so
    // its queue still looks full when the key frame it was asked for arrives.
    if (!key && decoder.decodeQueueSize > MAX_DECODE_QUEUE) {
      this.waitingForKey = true;
      this.askForKeyFrame();
      return;
    }
    if (key) this.needsKeyFrame = false;
    // The parameter sets stay pending until a frame that is decoded carries them.
    let bytes = data;
    if (this.pendingConfig) {
      bytes = new Uint8Array(this.pendingConfig.length + data.length);
      bytes.set(this.pendingConfig, 0);
      bytes.set(data, this.pendingConfig.length);
      this.pendingConfig = null;
    }
    decoder.decode(new EncodedVideoChunk({ type: key ? 'key' : 'delta', timestamp, data: bytes }));
  }

  // The decoder's output. A frame is drawn at once unless the canvas holds a picture that the page has
  // not shown yet; then it waits until the page has been painted, and a newer frame that comes in the
  // meantime takes its place (the older one is let go unpainted). So painting that is slower than the
  // stream (a large picture drawn in software) skips pictures instead of falling behind, while the
  // decoder still gets every frame. Drawing between page paints, not inside them, lets the drawing of
  // the next picture overlap the showing of the last. The view holds at most one decoder frame.
  present(frame, decoder) {
    if (this.nextFrame) this.nextFrame.close();
    this.nextFrame = frame;
    this.nextFrameDecoder = decoder;
    if (!this.unshown) this.drawNext();
  }

  drawNext() {
    const frame = this.nextFrame;
    if (!frame) return;
    this.nextFrame = null;
    this.draw(frame, this.nextFrameDecoder);
    this.unshown = true;
    // Animation frame callbacks run as the page is about to be painted; the message runs after it.
    requestAnimationFrame(() => {
      this.unshown = false;
      if (this.nextFrame) this.afterPaint.port2.postMessage(null);
    });
  }

  // Paints one frame, which `decoder` gave, and lets it go at once.
  draw(frame, decoder) {
    const resized = this.canvas.width !== frame.displayWidth || this.canvas.height !== frame.displayHeight;
    if (resized) {
      this.canvas.width = frame.displayWidth;
      this.canvas.height = frame.displayHeight;
    }
    this.ctx.drawImage(frame, 0, 0);
    // Seen in the real window: when a late picture of the old size came between a rotation and the first
    // picture of the new size, the canvas that the new picture was drawn on as it changed size back read
    // blank until the next picture. So only a picture drawn on a canvas of its own size counts.
    const ofThisSize = frame.displayWidth === this.width && frame.displayHeight === this.height;
    this.sizePainted = !resized && (ofThisSize || decoder !== this.decoderAtResize);
    frame.close();
    this.frames += 1;
    this.reportFps();
    if (!this.gotFrame) {
      this.gotFrame = true;
      this.events.onFirstFrame();
    }
  }

  reportFps() {
    const now = performance.now();
    const elapsed = now - this.fpsSince;
    if (elapsed < FPS_INTERVAL_MS) return;
    this.events.onFps(Math.round((this.frames * 1000) / elapsed));
    this.frames = 0;
    this.fpsSince = now;
  }

  // Ends the view: no decoder, no timer, and a blank canvas, which every session shares. Frames that the
  // closed decoder still had are discarded by it.
  reset() {
    clearInterval(this.fpsTimer);
    this.dropDecoder();
    this.endWarmUp();
    if (this.nextFrame) this.nextFrame.close();
    this.nextFrame = null;
    this.afterPaint.port1.close();
    this.ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
  }

  // The canvas as a PNG file at the video's resolution, encoded away from the page's thread. Only a
  // picture that this view painted at the current video size counts: until then the canvas shows nothing
  // of this session, or nothing at all since a rotation cleared it.
  async snapshotPng() {
    const painted = this.gotFrame && this.sizePainted && this.canvas.width > 0 && this.canvas.height > 0;
    const png = painted ? await encodePng(this.canvas) : null;
    if (!png) throw new Error('Nothing to capture yet');
    return png;
  }
}
