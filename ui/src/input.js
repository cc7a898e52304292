// Input mapping: the mouse is one finger on the phone's touch screen, the right button is Back, the
// middle button is Home, the wheel scrolls, printable keys are typed as text, other keys go as Android
// key events, and a paste puts the computer's clipboard text on the phone and pastes it there. The
// mapping from events to control messages is pure; `attachInput` wires it to one session.

import {
  ACTION_DOWN, ACTION_MOVE, ACTION_UP, ANDROID_KEYS, backPress, BUTTON_PRIMARY, clipboardMessage, keyMessage, keyPress,
  scrollMessage, textMessage, touchMessage,
} from './control.js';

export { ACTION_DOWN, ACTION_MOVE, ACTION_UP, BUTTON_PRIMARY, MOUSE_POINTER_ID } from './control.js';
// Android's meta-state flag of each modifier joined with its flag for the left-hand key.
export const META_SHIFT = 65;
export const META_ALT = 18;
export const META_CTRL = 12288;
const MAX_SCROLL = 16;
const PIXELS_PER_SCROLL_STEP = 100;

// The physical key (KeyboardEvent.code) to the Android key code.
export const KEY_TABLE = Object.freeze({
  Enter: 66,
  NumpadEnter: 160,
  Backspace: 67,
  Delete: 112,
  Tab: 61,
  Escape: 111,
  ArrowUp: 19,
  ArrowDown: 20,
  ArrowLeft: 21,
  ArrowRight: 22,
  Home: 122,
  End: 123,
  PageUp: 92,
  PageDown: 93,
  Insert: 124,
  Space: 62,
  ...Object.fromEntries(Array.from({ length: 12 }, (_, i) => [`F${i + 1}`, 131 + i])),
  ...Object.fromEntries(Array.from({ length: 26 }, (_, i) => [`Key${String.fromCharCode(65 + i)}`, 29 + i])),
  ...Object.fromEntries(Array.from({ length: 10 }, (_, i) => [`Digit${i}`, 7 + i])),
});

const roundHalfUp = (value) => Math.floor(value + 0.5);
const clamp = (value, low, high) => Math.min(Math.max(value, low), high);

// A point on the canvas (client coordinates) in video pixels of a width × height video, inside it.
export function videoPosition(clientX, clientY, rect, width, height) {
  const x = roundHalfUp(((clientX - rect.left) / rect.width) * width);
  const y = roundHalfUp(((clientY - rect.top) / rect.height) * height);
  return { x: Math.min(Math.max(x, 0), width - 1), y: Math.min(Math.max(y, 0), height - 1), width, height };
}

// The scroll amounts of a wheel turn: pixel deltas count 100 to a step, lines and pages one each; the
// phone scrolls the other way round, at most 16 steps, fractions kept.
export function wheelScroll(deltaX, deltaY, deltaMode) {
  const divisor = deltaMode === 0 ? PIXELS_PER_SCROLL_STEP : 1;
  return {
    hscroll: clamp(-deltaX / divisor, -MAX_SCROLL, MAX_SCROLL) + 0,
    vscroll: clamp(-deltaY / divisor, -MAX_SCROLL, MAX_SCROLL) + 0,
  };
}

export function metaStateOf(event) {
  return (event.shiftKey ? META_SHIFT : 0) | (event.altKey ? META_ALT : 0) | (event.ctrlKey ? META_CTRL : 0);
}

// The shortcut that pastes the computer's clipboard into the phone: measured on this webview, Ctrl+Shift+V
// raises a paste event when the key handler leaves it alone, as Ctrl+V and Shift+Insert do; Super+V
// raises none. Ctrl+V and Shift+Insert go to the phone as keys, so its own clipboard works there.
export function isPasteShortcut(event) {
  return event.code === 'KeyV' && event.ctrlKey && event.shiftKey && !event.altKey;
}

// The keys that this webview reports without a modifier flag of their own: while one is held, keys are
// desktop shortcuts, not typing.
const SUPER_KEYS = new Set(['Meta', 'OS', 'Super', 'Hyper']);

// What a keydown or keyup means for the phone: { prevent, msg } where `msg` may be null (a keyup of a
// typed character sends nothing but is still kept from the page), or null when the key is left alone.
// `superHeld` tells that a Super key is down.
export function keyAction(event, superHeld = false) {
  if (event.metaKey || superHeld || SUPER_KEYS.has(event.key) || isPasteShortcut(event)) return null;
  if (event.key.length === 1 && !event.ctrlKey && !event.altKey) {
    return { prevent: true, msg: event.type === 'keydown' ? textMessage(event.key) : null };
  }
  if (!Object.hasOwn(KEY_TABLE, event.code)) return null;
  return {
    prevent: true,
    msg: keyMessage(
      event.type === 'keydown' ? ACTION_DOWN : ACTION_UP,
      KEY_TABLE[event.code],
      event.type === 'keydown' && event.repeat ? 1 : 0,
      metaStateOf(event),
    ),
  };
}

export function isEditableTarget(event) {
  const target = event.target;
  if (!target || target.nodeType !== 1) return false;
  return ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName) || target.isContentEditable === true;
}

/**
 * Maps the input on `canvas` and the window to control messages for one session.
 * @param {HTMLCanvasElement} canvas
 * @param {() => {width: number, height: number}} size the video size of the last size message
 * @param {(msg: object) => void} send sends one control message, in call order
 * @param {() => boolean} isCurrent true while the session is still the page's current one
 * @returns {() => void} removes the listeners
 */
export function attachInput(canvas, size, send, isCurrent) {
  let pressed = false;
  let pasteSequence = 1;
  let pendingMove = null;
  let frameRequest = null;
  // Super keys now down; the window losing the focus forgets them, since their release goes elsewhere.
  const superDown = new Set();
  // Physical keys whose down went to the phone as a key: their release goes too, whatever modifiers
  // were let go first, so the phone never keeps a key pressed.
  const keysDown = new Set();

  const positionOf = (event) => {
    const { width, height } = size();
    return videoPosition(event.clientX, event.clientY, canvas.getBoundingClientRect(), width, height);
  };
  const sendTouch = (action, event, buttons) => send(touchMessage(action, positionOf(event), buttons));
  const sendAll = (messages) => messages.forEach(send);

  function onPointerDown(event) {
    if (size().width === 0) return;
    event.preventDefault();
    canvas.focus();
    if (event.button === 0) {
      pressed = true;
      try {
        canvas.setPointerCapture(event.pointerId);
      } catch {
        // A pointer that is already gone has nothing to capture; its release still comes.
      }
      sendTouch(ACTION_DOWN, event, BUTTON_PRIMARY);
    } else if (event.button === 2) {
      sendAll(backPress());
    } else if (event.button === 1) {
      sendAll(keyPress(ANDROID_KEYS.HOME));
    }
  }

  function flushMove() {
    frameRequest = null;
    if (pressed && pendingMove) sendTouch(ACTION_MOVE, pendingMove, BUTTON_PRIMARY);
    pendingMove = null;
  }

  function onPointerMove(event) {
    if (!pressed) return;
    pendingMove = event;
    if (frameRequest === null) frameRequest = requestAnimationFrame(flushMove);
  }

  // A pointercancel reports no button of its own; it ends the touch like a release of the primary one.
  function onPointerUp(event) {
    if (!pressed || (event.type !== 'pointercancel' && event.button !== 0)) return;
    if (frameRequest !== null) {
      cancelAnimationFrame(frameRequest);
      flushMove();
    }
    pressed = false;
    sendTouch(ACTION_UP, event, 0);
  }

  function onWheel(event) {
    if (size().width === 0) return;
    event.preventDefault();
    const { hscroll, vscroll } = wheelScroll(event.deltaX, event.deltaY, event.deltaMode);
    send(scrollMessage(positionOf(event), hscroll, vscroll));
  }

  const onContextMenu = (event) => event.preventDefault();

  function onKey(event) {
    if (SUPER_KEYS.has(event.key)) {
      if (event.type === 'keydown') superDown.add(event.code);
      else superDown.delete(event.code);
    }
    if (!isCurrent() || isEditableTarget(event)) return;
    if (event.type === 'keyup' && keysDown.delete(event.code)) {
      event.preventDefault();
      send(keyMessage(ACTION_UP, KEY_TABLE[event.code], 0, metaStateOf(event)));
      return;
    }
    const action = keyAction(event, superDown.size > 0);
    if (!action) return;
    event.preventDefault();
    if (action.msg?.type === 'key' && action.msg.action === ACTION_DOWN) keysDown.add(event.code);
    if (action.msg) send(action.msg);
  }

  function onPaste(event) {
    if (!isCurrent() || isEditableTarget(event)) return;
    const text = event.clipboardData?.getData('text/plain');
    if (!text) return;
    event.preventDefault();
    send(clipboardMessage(pasteSequence, text));
    pasteSequence += 1;
  }

  const canvasListeners = [
    ['pointerdown', onPointerDown],
    ['pointermove', onPointerMove],
    ['pointerup', onPointerUp],
    ['pointercancel', onPointerUp],
    ['wheel', onWheel, { passive: false }],
    ['contextmenu', onContextMenu],
  ];
  // The releases of keys held while the window loses the focus go elsewhere: release them here.
  function onBlur() {
    superDown.clear();
    for (const code of keysDown) {
      if (isCurrent()) send(keyMessage(ACTION_UP, KEY_TABLE[code]));
    }
    keysDown.clear();
  }
  const windowListeners = [
    ['keydown', onKey],
    ['keyup', onKey],
    ['paste', onPaste],
    ['blur', onBlur],
  ];
  for (const [type, listener, options] of canvasListeners) canvas.addEventListener(type, listener, options);
  for (const [type, listener] of windowListeners) window.addEventListener(type, listener);
  return () => {
    for (const [type, listener, options] of canvasListeners) canvas.removeEventListener(type, listener, options);
    for (const [type, listener] of windowListeners) window.removeEventListener(type, listener);
  };
}
