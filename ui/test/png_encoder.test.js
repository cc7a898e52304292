import { afterEach, beforeEach, expect, test, vi } from 'vitest';

// A worker stand-in that answers each picture with `answer(bitmap)`: { bytes } or { error }.
function fakeWorker(answer) {
  return class {
    static made = 0;
    constructor() { this.constructor.made += 1; }
    postMessage({ id, bitmap }, transfer) {
      expect(transfer).toEqual([bitmap]);
      queueMicrotask(() => this.onmessage({ data: { id, ...answer(bitmap) } }));
    }
    terminate() {}
  };
}

let canvas;

beforeEach(() => {
  vi.resetModules();
  vi.stubGlobal('OffscreenCanvas', class {});
  vi.stubGlobal('createImageBitmap', async (source) => ({ from: source, width: 4, height: 2 }));
  URL.createObjectURL = () => 'blob:encoder';
  URL.revokeObjectURL = () => {};
  canvas = { toBlob: vi.fn((callback, type) => callback(new Blob([new Uint8Array([1, 2])], { type }))) };
});

afterEach(() => {
  vi.unstubAllGlobals();
  delete URL.createObjectURL;
  delete URL.revokeObjectURL;
});

test('the picture goes to the worker and its PNG comes back; the page does not encode', async () => {
  const Worker = fakeWorker((bitmap) => ({ bytes: new Uint8Array([0x89, bitmap.width, bitmap.height]).buffer }));
  vi.stubGlobal('Worker', Worker);
  const { encodePng } = await import('../src/png_encoder.js');
  expect([...await encodePng(canvas)]).toEqual([0x89, 4, 2]);
  expect([...await encodePng(canvas)]).toEqual([0x89, 4, 2]);
  expect([Worker.made, canvas.toBlob.mock.calls.length]).toEqual([1, 0]);
});

test('a worker that cannot encode gives way to the page, for good', async () => {
  const Worker = fakeWorker(() => ({ error: 'NotSupportedError' }));
  vi.stubGlobal('Worker', Worker);
  const { encodePng } = await import('../src/png_encoder.js');
  expect([...await encodePng(canvas)]).toEqual([1, 2]);
  expect([...await encodePng(canvas)]).toEqual([1, 2]);
  expect([Worker.made, canvas.toBlob.mock.calls.length]).toEqual([1, 2]);
});

test('without OffscreenCanvas the page encodes, and a canvas without a picture yields none', async () => {
  vi.stubGlobal('OffscreenCanvas', undefined);
  vi.stubGlobal('Worker', fakeWorker(() => ({ error: 'unused' })));
  const { encodePng } = await import('../src/png_encoder.js');
  expect([...await encodePng(canvas)]).toEqual([1, 2]);
  canvas.toBlob = (callback) => callback(null);
  expect(await encodePng(canvas)).toBeNull();
});
