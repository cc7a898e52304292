import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  attachInput, isEditableTarget, keyAction, KEY_TABLE, META_ALT, META_CTRL, META_SHIFT, videoPosition, wheelScroll,
} from '../src/input.js';

describe('videoPosition', () => {
  const rect = { left: 100, top: 50, width: 400, height: 800 };
  test.each([
    ['200 px from the left edge of a 400 px canvas for a 1080 px video', 300, 50, { x: 540, y: 0 }],
    ['the right edge is lowered to the last pixel', 500, 850, { x: 1079, y: 2399 }],
    ['left of the canvas (a captured move) is raised to 0', 20, 10, { x: 0, y: 0 }],
    ['halves round upwards', 100 + 400 / 1080 * 0.5, 50, { x: 1, y: 0 }],
    ['a point inside', 150, 450, { x: 135, y: 1200 }],
  ])('%s', (_name, clientX, clientY, expected) => {
    expect(videoPosition(clientX, clientY, rect, 1080, 2400)).toEqual({ ...expected, width: 1080, height: 2400 });
  });
});

describe('wheelScroll', () => {
  const PIXELS = 0;
  const LINES = 1;
  const PAGES = 2;
  test.each([
    ['100 px down scrolls one step up', 0, 100, PIXELS, { hscroll: 0, vscroll: -1 }],
    ['3 lines down', 0, 3, LINES, { hscroll: 0, vscroll: -3 }],
    ['5000 px is held to 16', 0, 5000, PIXELS, { hscroll: 0, vscroll: -16 }],
    ['-250 px across keeps its fraction', -250, 0, PIXELS, { hscroll: 2.5, vscroll: 0 }],
    ['a page counts as one', 0, -1, PAGES, { hscroll: 0, vscroll: 1 }],
    ['-40 lines is held to 16', 0, -40, LINES, { hscroll: 0, vscroll: 16 }],
    ['a small pixel turn stays a fraction', 0, 4, PIXELS, { hscroll: 0, vscroll: -0.04 }],
  ])('%s', (_name, deltaX, deltaY, mode, expected) => {
    const scroll = wheelScroll(deltaX, deltaY, mode);
    expect(scroll).toEqual(expected);
    expect(Object.is(scroll.hscroll, -0) || Object.is(scroll.vscroll, -0)).toBe(false);
  });
});

describe('keyAction', () => {
  const key = (type, code, keyValue, mods = {}) => ({
    type, code, key: keyValue, repeat: false, shiftKey: false, ctrlKey: false, altKey: false, metaKey: false, ...mods,
  });
  const down = (code, keyValue, mods) => key('keydown', code, keyValue, mods);
  const keyMsg = (action, keycode, metaState, repeat = 0) => ({ prevent: true, msg: { type: 'key', action, keycode, repeat, metaState } });

  test.each([
    ['the A key types a', down('KeyA', 'a'), { prevent: true, msg: { type: 'text', text: 'a' } }],
    ['its release sends nothing but is kept', key('keyup', 'KeyA', 'a'), { prevent: true, msg: null }],
    ['Shift+A types A', down('KeyA', 'A', { shiftKey: true }), { prevent: true, msg: { type: 'text', text: 'A' } }],
    ['an auto-repeat types again', down('KeyA', 'a', { repeat: true }), { prevent: true, msg: { type: 'text', text: 'a' } }],
    ['the space bar is a space', down('Space', ' '), { prevent: true, msg: { type: 'text', text: ' ' } }],
    ['a keypad digit is typed', down('Numpad5', '5'), { prevent: true, msg: { type: 'text', text: '5' } }],
    ['Ctrl+A', down('KeyA', 'a', { ctrlKey: true }), keyMsg(0, 29, 12288)],
    ['Ctrl+Shift+Z', down('KeyZ', 'Z', { ctrlKey: true, shiftKey: true }), keyMsg(0, 54, 12353)],
    ['Ctrl+Space', down('Space', ' ', { ctrlKey: true }), keyMsg(0, 62, 12288)],
    ['Enter', down('Enter', 'Enter'), keyMsg(0, 66, 0)],
    ['Enter released', key('keyup', 'Enter', 'Enter'), keyMsg(1, 66, 0)],
    ['Ctrl+V goes as a key, so the webview raises no paste', down('KeyV', 'v', { ctrlKey: true }), keyMsg(0, 50, 12288)],
    ['Shift+Insert likewise', down('Insert', 'Insert', { shiftKey: true }), keyMsg(0, 124, 65)],
    ['Alt+Shift+Tab', down('Tab', 'Tab', { altKey: true, shiftKey: true }), keyMsg(0, 61, 83)],
    ['an auto-repeated arrow', down('ArrowLeft', 'ArrowLeft', { repeat: true }), keyMsg(0, 21, 0, 1)],
    ['a repeat flag on a release is not a repeat', key('keyup', 'ArrowLeft', 'ArrowLeft', { repeat: true }), keyMsg(1, 21, 0)],
    ['Alt+é goes by its physical key', down('Digit2', 'é', { altKey: true }), keyMsg(0, 9, 18)],
    ['F12', down('F12', 'F12'), keyMsg(0, 142, 0)],
    ['keys held with Meta are left alone', down('KeyV', 'v', { metaKey: true }), null],
    ['Ctrl+Shift+V is left alone, so the webview raises a paste', down('KeyV', 'V', { ctrlKey: true, shiftKey: true }), null],
    ['and so is its release', key('keyup', 'KeyV', 'V', { ctrlKey: true, shiftKey: true }), null],
    ['Ctrl+Alt+Shift+V goes as a key', down('KeyV', 'V', { ctrlKey: true, shiftKey: true, altKey: true }), keyMsg(0, 50, 12371)],
    ['the Super key itself is left alone', down('OSLeft', 'Super'), null],
    ['a modifier alone is left alone', down('ShiftLeft', 'Shift', { shiftKey: true }), null],
    ['a dead key is left alone', down('BracketLeft', 'Dead'), null],
    ['Ctrl with a key without a row is left alone', down('Minus', '-', { ctrlKey: true }), null],
  ])('%s', (_name, event, expected) => {
    expect(keyAction(event)).toEqual(expected);
  });

  test('a key while Super is held is a desktop shortcut, not typing', () => {
    expect(keyAction(down('KeyV', 'v'), true)).toBeNull();
  });

  // Android's key codes, written out row by row as Android names them.
  const ANDROID_KEY_CODES = {
    Enter: 66, NumpadEnter: 160, Backspace: 67, Delete: 112, Tab: 61, Escape: 111,
    ArrowUp: 19, ArrowDown: 20, ArrowLeft: 21, ArrowRight: 22, Home: 122, End: 123, PageUp: 92, PageDown: 93, Insert: 124,
    F1: 131, F2: 132, F3: 133, F4: 134, F5: 135, F6: 136, F7: 137, F8: 138, F9: 139, F10: 140, F11: 141, F12: 142,
    Space: 62,
    KeyA: 29, KeyB: 30, KeyC: 31, KeyD: 32, KeyE: 33, KeyF: 34, KeyG: 35, KeyH: 36, KeyI: 37, KeyJ: 38, KeyK: 39, KeyL: 40, KeyM: 41,
    KeyN: 42, KeyO: 43, KeyP: 44, KeyQ: 45, KeyR: 46, KeyS: 47, KeyT: 48, KeyU: 49, KeyV: 50, KeyW: 51, KeyX: 52, KeyY: 53, KeyZ: 54,
    Digit0: 7, Digit1: 8, Digit2: 9, Digit3: 10, Digit4: 11, Digit5: 12, Digit6: 13, Digit7: 14, Digit8: 15, Digit9: 16,
  };

  test('the key table holds exactly Android\'s 64 key codes', () => {
    expect(Object.keys(ANDROID_KEY_CODES)).toHaveLength(64);
    expect({ ...KEY_TABLE }).toEqual(ANDROID_KEY_CODES);
    expect(META_SHIFT | META_ALT | META_CTRL).toBe(12371);
  });
});

describe('isEditableTarget', () => {
  test.each([
    ['an input', () => document.createElement('input'), true],
    ['a text area', () => document.createElement('textarea'), true],
    ['a select', () => document.createElement('select'), true],
    ['editable content', () => Object.assign(document.createElement('div'), { contentEditable: 'true' }), true],
    ['a canvas', () => document.createElement('canvas'), false],
    ['the window', () => window, false],
    ['no target', () => null, false],
  ])('%s: %s', (_name, make, editable) => {
    const target = make();
    if (target?.isContentEditable === undefined && target?.contentEditable === 'true') {
      Object.defineProperty(target, 'isContentEditable', { value: true });
    }
    expect(isEditableTarget({ target })).toBe(editable);
  });
});

describe('attachInput', () => {
  let canvas;
  let sent;
  let video;
  let current;
  let detach;
  let frames;

  function pointer(type, button, clientX, clientY) {
    const event = new MouseEvent(type, { button, clientX, clientY, bubbles: true, cancelable: true });
    Object.defineProperty(event, 'pointerId', { value: 1 });
    canvas.dispatchEvent(event);
    return event;
  }
  const runFrames = () => {
    const pending = frames;
    frames = new Map();
    for (const callback of pending.values()) callback(0);
  };
  const touches = () => sent.filter((msg) => msg.type === 'touch').map((msg) => [msg.action, msg.x, msg.y, msg.actionButton, msg.buttons, msg.pressure]);

  beforeEach(() => {
    canvas = document.createElement('canvas');
    canvas.tabIndex = 0;
    document.body.append(canvas);
    canvas.getBoundingClientRect = () => ({ left: 0, top: 0, width: 400, height: 400 });
    canvas.setPointerCapture = vi.fn();
    sent = [];
    video = { width: 1000, height: 1000 };
    current = true;
    frames = new Map();
    let nextFrame = 1;
    vi.stubGlobal('requestAnimationFrame', (callback) => {
      frames.set(nextFrame, callback);
      return nextFrame++;
    });
    vi.stubGlobal('cancelAnimationFrame', (id) => frames.delete(id));
    detach = attachInput(canvas, () => video, (msg) => sent.push(msg), () => current);
  });

  afterEach(() => {
    detach();
    canvas.remove();
    vi.unstubAllGlobals();
  });

  test('a drag sends down, at most one move per frame with the latest position, then the last move and the up', () => {
    const down = pointer('pointerdown', 0, 40, 40);
    expect(down.defaultPrevented).toBe(true);
    expect(canvas.setPointerCapture).toHaveBeenCalledWith(1);
    expect(document.activeElement).toBe(canvas);
    pointer('pointermove', 0, 80, 80);
    pointer('pointermove', 0, 120, 120);
    runFrames();
    pointer('pointermove', 0, 160, 160);
    pointer('pointerup', 0, 200, 200);
    runFrames();
    expect(touches()).toEqual([
      [0, 100, 100, 1, 1, 1],
      [2, 300, 300, 0, 1, 1],
      [2, 400, 400, 0, 1, 1],
      [1, 500, 500, 1, 0, 0],
    ]);
    expect(sent[0]).toEqual({ type: 'touch', action: 0, pointerId: -1, x: 100, y: 100, width: 1000, height: 1000, pressure: 1, actionButton: 1, buttons: 1 });
  });

  test('a move without a press sends nothing', () => {
    pointer('pointermove', 0, 80, 80);
    runFrames();
    expect(sent).toEqual([]);
  });

  test('right button is Back, middle button is Home, and the canvas opens no context menu', () => {
    pointer('pointerdown', 2, 10, 10);
    pointer('pointerdown', 1, 10, 10);
    const menu = new MouseEvent('contextmenu', { cancelable: true });
    canvas.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
    expect(sent).toEqual([
      { type: 'backOrScreenOn', action: 0 },
      { type: 'backOrScreenOn', action: 1 },
      { type: 'key', action: 0, keycode: 3, repeat: 0, metaState: 0 },
      { type: 'key', action: 1, keycode: 3, repeat: 0, metaState: 0 },
    ]);
  });

  test('releasing another button does not end the touch; a cancel does', () => {
    pointer('pointerdown', 0, 40, 40);
    pointer('pointerup', 2, 40, 40);
    expect(touches()).toHaveLength(1);
    pointer('pointercancel', -1, 60, 60);
    expect(touches().at(-1)).toEqual([1, 150, 150, 1, 0, 0]);
  });

  test('before the first size message presses and wheel turns send nothing and keep their default', () => {
    video = { width: 0, height: 0 };
    const down = pointer('pointerdown', 0, 40, 40);
    const wheel = new WheelEvent('wheel', { deltaY: 100, cancelable: true });
    canvas.dispatchEvent(wheel);
    expect([down.defaultPrevented, wheel.defaultPrevented, sent]).toEqual([false, false, []]);
  });

  test('a wheel turn scrolls at its position', () => {
    const wheel = new WheelEvent('wheel', { deltaY: 100, deltaX: -250, clientX: 200, clientY: 100, cancelable: true });
    canvas.dispatchEvent(wheel);
    expect(wheel.defaultPrevented).toBe(true);
    expect(sent).toEqual([{ type: 'scroll', x: 500, y: 250, width: 1000, height: 1000, hscroll: 2.5, vscroll: -1, buttons: 0 }]);
  });

  function keyboard(type, init, target = window) {
    const event = new KeyboardEvent(type, { bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(event);
    return event;
  }

  test('keys come from the whole window while the session is current, not from fields', () => {
    expect(keyboard('keydown', { key: 'a', code: 'KeyA' }).defaultPrevented).toBe(true);
    keyboard('keyup', { key: 'a', code: 'KeyA' });
    const field = document.createElement('input');
    document.body.append(field);
    expect(keyboard('keydown', { key: 'b', code: 'KeyB' }, field).defaultPrevented).toBe(false);
    field.remove();
    current = false;
    expect(keyboard('keydown', { key: 'c', code: 'KeyC' }).defaultPrevented).toBe(false);
    expect(sent).toEqual([{ type: 'text', text: 'a' }]);
  });

  test('keys held with Super are not typed, until Super is released or the window loses the focus', () => {
    keyboard('keydown', { key: 'Super', code: 'OSLeft' });
    expect(keyboard('keydown', { key: 'v', code: 'KeyV' }).defaultPrevented).toBe(false);
    keyboard('keyup', { key: 'Super', code: 'OSLeft' });
    keyboard('keydown', { key: 'a', code: 'KeyA' });
    keyboard('keydown', { key: 'Super', code: 'OSRight' });
    window.dispatchEvent(new Event('blur'));
    keyboard('keydown', { key: 'b', code: 'KeyB' });
    expect(sent).toEqual([{ type: 'text', text: 'a' }, { type: 'text', text: 'b' }]);
  });

  test('a key sent down is sent up even when its modifier was let go first, or when the window loses the focus', () => {
    keyboard('keydown', { key: 'v', code: 'KeyV', ctrlKey: true });
    keyboard('keyup', { key: 'v', code: 'KeyV' });
    keyboard('keyup', { key: 'w', code: 'KeyW' });
    keyboard('keydown', { key: 'ArrowUp', code: 'ArrowUp' });
    window.dispatchEvent(new Event('blur'));
    keyboard('keyup', { key: 'ArrowUp', code: 'ArrowUp' });
    expect(sent).toEqual([
      { type: 'key', action: 0, keycode: 50, repeat: 0, metaState: 12288 },
      { type: 'key', action: 1, keycode: 50, repeat: 0, metaState: 0 },
      { type: 'key', action: 0, keycode: 19, repeat: 0, metaState: 0 },
      { type: 'key', action: 1, keycode: 19, repeat: 0, metaState: 0 },
      { type: 'key', action: 1, keycode: 19, repeat: 0, metaState: 0 },
    ]);
  });

  function paste(text, target = window) {
    const event = new Event('paste', { bubbles: true, cancelable: true });
    event.clipboardData = { getData: (type) => (type === 'text/plain' ? text : '') };
    target.dispatchEvent(event);
    return event;
  }

  test('pastes put the text on the phone with a growing sequence; an empty text sends nothing', () => {
    expect(paste('first').defaultPrevented).toBe(true);
    expect(paste('').defaultPrevented).toBe(false);
    paste('second');
    expect(sent).toEqual([
      { type: 'setClipboard', sequence: 1, text: 'first', paste: true },
      { type: 'setClipboard', sequence: 2, text: 'second', paste: true },
    ]);
  });

  test('a new attachment starts its paste sequence at 1, and a detached one hears nothing', () => {
    paste('one');
    detach();
    detach = attachInput(canvas, () => video, (msg) => sent.push(msg), () => current);
    paste('two');
    expect(sent.map((msg) => msg.sequence)).toEqual([1, 1]);
  });
});
