// The control messages that the page sends to the phone, built in this one place. Each is the JSON form
// of one `ControlMsg` variant, with every field that the native side requires.

export const ACTION_DOWN = 0;
export const ACTION_UP = 1;
export const ACTION_MOVE = 2;
export const MOUSE_POINTER_ID = -1;
export const BUTTON_PRIMARY = 1;

export const ANDROID_KEYS = Object.freeze({ HOME: 3, VOLUME_UP: 24, VOLUME_DOWN: 25, POWER: 26, APP_SWITCH: 187 });

export const keyMessage = (action, keycode, repeat = 0, metaState = 0) => ({ type: 'key', action, keycode, repeat, metaState });

export const textMessage = (text) => ({ type: 'text', text });

// One finger at `position` ({ x, y, width, height } in video pixels): pressed while down or moving.
export function touchMessage(action, position, buttons) {
  return {
    type: 'touch',
    action,
    pointerId: MOUSE_POINTER_ID,
    ...position,
    pressure: action === ACTION_UP ? 0 : 1,
    actionButton: action === ACTION_MOVE ? 0 : BUTTON_PRIMARY,
    buttons,
  };
}

export const scrollMessage = (position, hscroll, vscroll) => ({ type: 'scroll', ...position, hscroll, vscroll, buttons: 0 });

export const clipboardMessage = (sequence, text) => ({ type: 'setClipboard', sequence, text, paste: true });

export const displayPowerMessage = (on) => ({ type: 'setDisplayPower', on });

export const RESET_VIDEO = Object.freeze({ type: 'resetVideo' });
export const ROTATE_DEVICE = Object.freeze({ type: 'rotateDevice' });
export const EXPAND_NOTIFICATIONS = Object.freeze({ type: 'expandNotifications' });
export const COLLAPSE_PANELS = Object.freeze({ type: 'collapsePanels' });

// A key's press: down, then up, without modifiers.
export const keyPress = (keycode) => [keyMessage(ACTION_DOWN, keycode), keyMessage(ACTION_UP, keycode)];

// Back (or, with the phone's screen off, turn it on): down, then up.
export const backPress = () => [ACTION_DOWN, ACTION_UP].map((action) => ({ type: 'backOrScreenOn', action }));
