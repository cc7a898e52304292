// The page's one way to the native side: commands, events, channels and the shell operations the page
// may use. Only this module touches the globals that the shell injects.

function internals() {
  const ipc = window.__VELACAST_INTERNALS__;
  if (!ipc) throw new Error('The Velacast shell is not available');
  return ipc;
}

// Calls a command. `args` is a plain object (Channels inside it are passed by reference), or raw bytes
// (Uint8Array or ArrayBuffer) sent as the request body. Resolves with the answer; rejects with the
// command's error text.
export function invoke(cmd, args = {}) {
  return internals().invoke(cmd, withShellChannels(args));
}

// The shell opens only channels of its own kind before it sends a call, so each of ours goes as the
// shell's channel that it wraps.
function withShellChannels(args) {
  if (!args || typeof args !== 'object' || ArrayBuffer.isView(args) || args instanceof ArrayBuffer) return args;
  if (!Object.values(args).some((value) => value instanceof Channel)) return args;
  return Object.fromEntries(Object.entries(args).map(([key, value]) => [key, value instanceof Channel ? value.inner : value]));
}

// A raw-byte channel from the native side. Set `onmessage` (it receives a Uint8Array per message) and
// pass the channel as a command argument.
export class Channel {
  constructor(onmessage) {
    const Impl = internals().Channel;
    this.inner = new Impl();
    if (onmessage) this.onmessage = onmessage;
  }
  get id() { return this.inner.id; }
  set onmessage(handler) { this.inner.onmessage = handler; }
  get onmessage() { return this.inner.onmessage; }
  // Stops receiving: the native side's next send fails.
  close() { this.inner.close(); }
  toJSON() { return this.inner.toJSON(); }
  get ready() { return this.inner.ready; }
}

// Subscribes to a native event; the handler receives { event, payload }. Resolves with an unlisten function.
export function listen(event, handler) {
  return internals().listen(event, handler);
}

const plugin = (name, operation, args) => invoke(`plugin:${name}|${operation}`, args);

// Operations on the page's own window; sizes are logical pixels.
export const appWindow = {
  setSize: (width, height) => plugin('window', 'set_size', { width, height }),
  setTitle: (title) => plugin('window', 'set_title', { title }),
  setAlwaysOnTop: (value) => plugin('window', 'set_always_on_top', { value }),
  startDragging: () => plugin('window', 'start_dragging', {}),
  toggleMaximize: () => plugin('window', 'toggle_maximize', {}),
};

export const getVersion = () => plugin('app', 'version', {});

export const clipboard = {
  // Puts a PNG image (Uint8Array) on the desktop clipboard.
  writeImage: (png) => plugin('clipboard', 'write_image', png),
  writeText: (text) => plugin('clipboard', 'write_text', { text }),
};

export const opener = {
  revealItemInDir: (path) => plugin('opener', 'reveal_item_in_dir', { path }),
  openUrl: (url) => plugin('opener', 'open_url', { url }),
};

export const updater = {
  // Resolves with null, or with { version, currentVersion, date, body } of an announced newer version.
  // `timeout` bounds the whole request, in milliseconds.
  check: (timeout) => plugin('updater', 'check', { timeout }),
  // Downloads and installs `update` (an answer of check); `onEvent` receives { event: 'Started', data: {
  // contentLength } } (contentLength absent when the size is unknown), { event: 'Progress', data: {
  // chunkLength } } and { event: 'Finished' }.
  downloadAndInstall: (update, onEvent) => {
    const channel = new Channel((bytes) => onEvent(JSON.parse(new TextDecoder().decode(bytes))));
    return plugin('updater', 'download_and_install', { version: update.version, onEvent: channel });
  },
};

export const process = {
  relaunch: () => plugin('process', 'restart', {}),
};
