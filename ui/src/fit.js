// The arithmetic that fits the window to the video and the video into the stage, in CSS pixels.

// The toolbar's 56 px and its 10 px right margin.
export const TOOLBAR_WIDTH = 66;
// The stage's side paddings (across); its top and bottom paddings and the phone frame (down).
export const STAGE_INSET = Object.freeze({ across: 28, down: 66 });
// The window's size for the home view on a screen with room for it (the configured window size).
export const HOME_WINDOW_SIZE = Object.freeze({ width: 1040, height: 760 });
// A picture is enlarged at most this much when the window is fitted to it.
const MAX_WINDOW_SCALE = 1.5;
const SCREEN_SHARE = 0.88;

const roundHalfUp = (value) => Math.floor(value + 0.5);

// The window size (logical pixels) that shows a width × height video within 88 % of the screen's
// available area, the toolbar and the stage's insets around it.
export function windowSizeFor(width, height, availableWidth, availableHeight) {
  const roomDown = Math.floor(availableHeight * SCREEN_SHARE) - STAGE_INSET.down;
  const roomAcross = Math.floor(availableWidth * SCREEN_SHARE) - TOOLBAR_WIDTH - STAGE_INSET.across;
  const r = Math.min(roomDown / height, roomAcross / width, MAX_WINDOW_SCALE);
  return {
    width: roundHalfUp(width * r) + TOOLBAR_WIDTH + STAGE_INSET.across,
    height: roundHalfUp(height * r) + STAGE_INSET.down,
  };
}

// The home view's window size (logical pixels) on a screen with this available area: its usual
// 1040 × 760, cut down to the share of the area that the mirror view's window keeps to, so that the whole
// window, frame included, stays on a small screen.
export function homeWindowSizeFor(availableWidth, availableHeight) {
  return {
    width: Math.min(HOME_WINDOW_SIZE.width, Math.floor(availableWidth * SCREEN_SHARE)),
    height: Math.min(HOME_WINDOW_SIZE.height, Math.floor(availableHeight * SCREEN_SHARE)),
  };
}

// The canvas's display size for a width × height video in a stage of that client size: as large as
// fits, without an upper bound.
export function canvasSizeFor(stageWidth, stageHeight, width, height) {
  const r = Math.max(0, Math.min((stageWidth - STAGE_INSET.across) / width, (stageHeight - STAGE_INSET.down) / height));
  return { width: Math.floor(width * r), height: Math.floor(height * r) };
}
