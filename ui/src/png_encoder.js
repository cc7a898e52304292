// PNG encoding of a canvas's picture away from the page's thread. canvas.toBlob encodes on the page's
// thread, which every video frame needs, and a phone-sized picture takes hundreds of milliseconds; a
// worker draws a copy of the picture (an ImageBitmap, handed over) on an OffscreenCanvas and encodes it
// there instead, which this webview does (checked in the real window). Where the webview has no worker,
// OffscreenCanvas or ImageBitmap, or the worker fails, the canvas encodes itself on the page's thread.

// The worker's whole script: one picture in (an ImageBitmap, handed over), the PNG file's bytes out.
const WORKER_SOURCE = `
self.onmessage = async ({ data: { id, bitmap } }) => {
  try {
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    canvas.getContext('2d').drawImage(bitmap, 0, 0);
    bitmap.close();
    const blob = await canvas.convertToBlob({ type: 'image/png' });
    const bytes = await blob.arrayBuffer();
    self.postMessage({ id, bytes }, [bytes]);
  } catch (error) {
    self.postMessage({ id, error: String(error) });
  }
};
`;

let worker = null;
let workerFailed = false;
let nextId = 1;
// Encodings on their way in the worker: id to { resolve, reject }.
const pending = new Map();

function failWorker(error) {
  workerFailed = true;
  worker?.terminate();
  worker = null;
  for (const { reject } of pending.values()) reject(error);
  pending.clear();
}

function theWorker() {
  if (worker || workerFailed) return worker;
  if (typeof Worker !== 'function' || typeof OffscreenCanvas !== 'function' || typeof createImageBitmap !== 'function') {
    workerFailed = true;
    return null;
  }
  const url = URL.createObjectURL(new Blob([WORKER_SOURCE], { type: 'text/javascript' }));
  worker = new Worker(url);
  URL.revokeObjectURL(url);
  worker.onmessage = ({ data }) => {
    const waiting = pending.get(data.id);
    pending.delete(data.id);
    if (!waiting) return;
    if (data.error) waiting.reject(new Error(data.error));
    else waiting.resolve(new Uint8Array(data.bytes));
  };
  worker.onerror = (event) => failWorker(new Error(event.message || 'the encoder stopped'));
  return worker;
}

// The canvas's picture encoded on the page's thread; null when the canvas yields none.
async function encodeHere(canvas) {
  const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
  return blob ? new Uint8Array(await blob.arrayBuffer()) : null;
}

async function encodeInWorker(encoder, canvas) {
  const bitmap = await createImageBitmap(canvas);
  const id = nextId;
  nextId += 1;
  const done = new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
  encoder.postMessage({ id, bitmap }, [bitmap]);
  return done;
}

// The PNG file of the canvas's picture at its drawing size; null when the canvas yields no picture.
export async function encodePng(canvas) {
  const encoder = theWorker();
  if (!encoder) return encodeHere(canvas);
  try {
    return await encodeInWorker(encoder, canvas);
  } catch {
    // A webview whose worker cannot draw or encode: the page encodes it from now on.
    failWorker(new Error('the encoder stopped'));
    return encodeHere(canvas);
  }
}
