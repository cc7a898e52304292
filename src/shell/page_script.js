// Injected by the shell into the top frame of our own page, before any page script runs. It carries the
// page's calls to the native side and the native side's events and channels to the page. The key below
// is made anew at every start; the native side refuses calls without it.
(() => {
  'use strict';
  const KEY = '@KEY@';
  const ORIGIN = '@ORIGIN@';
  const CHANNEL_PREFIX = '__CHANNEL__:';
  const handlers = window.webkit.messageHandlers;
  const ipc = handlers.velacastIpc;
  const ack = handlers.velacastAck;

  // Our web-process extension, when it loaded, leaves this page the direct road of its channels: a socket
  // read in the page's own process. Taken here and removed, so that only this script can use it. Without
  // it, channels take the stream of our URI scheme.
  const direct = window.__velacastDirectChannels ?? null;
  delete window.__velacastDirectChannels;

  class Channel {
    static nextId = 1;
    constructor() {
      this.id = Channel.nextId++;
      this.onmessage = () => {};
      this.ready = null;
      this.reader = null;
      this.direct = false;
      this.closed = false;
    }
    // Opens the road that carries this channel's messages; resolves once the native side holds it.
    open() {
      if (!this.ready) this.ready = direct ? this.openDirect() : this.openStream();
      return this.ready;
    }
    // The direct road: each message arrives whole, as a Uint8Array of its own.
    openDirect() {
      return new Promise((resolve, reject) => {
        const receive = (message) => this.deliver(message);
        const opened = () => {
          this.direct = true;
          if (this.closed) direct.close(this.id);
          resolve();
        };
        direct.open(this.id, KEY, receive, opened, (text) => reject(new Error(`channel ${this.id} refused: ${text}`)));
      });
    }
    openStream() {
      return fetch(`${ORIGIN}/__velacast__/channel/${this.id}`, { headers: { 'X-Velacast-Key': KEY } })
        .then((response) => {
          if (!response.ok) throw new Error(`channel ${this.id} refused`);
          this.reader = response.body.getReader();
          if (this.closed) this.reader.cancel();
          this.pump();
        });
    }
    deliver(message) {
      try {
        this.onmessage(message);
      } catch (e) {
        console.error(e);
      }
    }
    // Reads frames of [u32 little-endian length][bytes] and hands each message to onmessage, then tells
    // the native side how many bytes were consumed so it can send more. WebKit delivers the stream in
    // small pieces; they are kept as they come and each message is copied together exactly once.
    async pump() {
      const pieces = [];
      let buffered = 0;
      let opened = false;  // the stream starts with an empty frame that only opens it
      const take = (size) => {
        const out = new Uint8Array(size);
        let filled = 0;
        while (filled < size) {
          const piece = pieces[0];
          const part = Math.min(piece.length, size - filled);
          out.set(part === piece.length ? piece : piece.subarray(0, part), filled);
          filled += part;
          if (part === piece.length) pieces.shift();
          else pieces[0] = piece.subarray(part);
        }
        buffered -= size;
        return out;
      };
      const peekLength = () => {
        if (pieces[0].length >= 4) {
          const p = pieces[0];
          return (p[0] | (p[1] << 8) | (p[2] << 16) | (p[3] << 24)) >>> 0;
        }
        const head = take(4);
        pieces.unshift(head);
        buffered += 4;
        return (head[0] | (head[1] << 8) | (head[2] << 16) | (head[3] << 24)) >>> 0;
      };
      for (;;) {
        let result;
        try {
          result = await this.reader.read();
        } catch (e) {
          return;
        }
        if (result.done) return;
        if (result.value.length) {
          pieces.push(result.value);
          buffered += result.value.length;
        }
        let consumed = 0;
        while (buffered >= 4) {
          const length = peekLength();
          if (buffered - 4 < length) break;
          take(4);
          const message = length ? take(length) : new Uint8Array(0);
          if (!opened) {
            opened = true;
            continue;
          }
          consumed += 4 + length;
          this.deliver(message);
        }
        if (consumed) ack.postMessage(JSON.stringify({ key: KEY, channel: this.id, bytes: consumed }));
      }
    }
    close() {
      this.closed = true;
      if (this.direct) direct.close(this.id);
      else if (this.reader) this.reader.cancel();
    }
    toJSON() {
      return CHANNEL_PREFIX + this.id;
    }
  }

  function isBytes(value) {
    return value instanceof Uint8Array || value instanceof ArrayBuffer;
  }

  async function invokeRaw(cmd, bytes) {
    const response = await fetch(`${ORIGIN}/__velacast__/ipc/${encodeURIComponent(cmd)}`, {
      method: 'POST',
      headers: { 'X-Velacast-Key': KEY, 'Content-Type': 'application/octet-stream' },
      body: bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : bytes,
    });
    const answer = JSON.parse(await response.text());
    if (!response.ok) throw answer;
    return answer;
  }

  async function invoke(cmd, args = {}) {
    if (isBytes(args)) return invokeRaw(cmd, args);
    const channels = Object.values(args ?? {}).filter((value) => value instanceof Channel);
    await Promise.all(channels.map((channel) => channel.open()));
    const reply = await ipc.postMessage(JSON.stringify({ key: KEY, cmd, args: args ?? {} }));
    const [ok, value] = JSON.parse(reply);
    if (!ok) throw value;
    return value;
  }

  const listeners = new Map();  // event name -> Set of handlers

  // The handler is in place before the shell hears of the listen: events that the shell held for this
  // page (sent while the page's previous process was gone) come right after it, before its answer.
  async function listen(event, handler) {
    let set = listeners.get(event);
    const first = !set;
    if (first) {
      set = new Set();
      listeners.set(event, set);
    }
    set.add(handler);
    if (first) {
      try {
        await invoke('plugin:event|listen', { event });
      } catch (e) {
        listeners.delete(event);
        throw e;
      }
    }
    return () => set.delete(handler);
  }

  function dispatch(event, payload) {
    for (const handler of [...(listeners.get(event) ?? [])]) {
      try {
        handler({ event, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  // Drag regions: a primary press on the own surface of an element marked data-drag-region moves the
  // window once the pointer drags it a few pixels, a double press toggles maximised. Presses on anything
  // inside it (buttons, fields) are theirs. The press's screen position tells the shell which press this
  // is, since the button may be up, or down again elsewhere, by the time the call arrives.
  const CLICKABLE = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'OPTION']);
  document.addEventListener('mousedown', (e) => {
    const target = e.target;
    if (e.button !== 0 || !(target instanceof Element) || !target.hasAttribute('data-drag-region')) return;
    if (CLICKABLE.has(target.tagName)) return;
    e.preventDefault();
    const operation = e.detail === 2 ? 'toggle_maximize' : 'start_dragging';
    const args = operation === 'start_dragging' ? { x: e.screenX, y: e.screenY } : {};
    invoke(`plugin:window|${operation}`, args).catch(() => {});
  });

  Object.defineProperty(window, '__VELACAST_INTERNALS__', {
    value: Object.freeze({ invoke, listen, dispatch, Channel, metadata: Object.freeze({ window: @WINDOW@ }) }),
    writable: false,
    configurable: false,
  });

  if (@GLOBAL@) {
    window.__VELACAST__ = Object.freeze({
      core: { invoke, Channel },
      event: { listen },
    });
  }
})();
