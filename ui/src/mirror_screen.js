// The mirror view's own elements: the toolbar's toggle marks, the status pill, the loading overlay and
// the fit of the canvas and the window to the video.
import { appWindow } from './bridge.js';
import { canvasSizeFor, windowSizeFor } from './fit.js';
import { renderIcons } from './icons.js';
import { liveSession } from './mirror_state.js';

export { HOME_WINDOW_SIZE } from './fit.js';
const PLACEHOLDER_CANVAS = Object.freeze({ width: 240, height: 520 });

const byId = (id) => document.getElementById(id);

export const mirrorCanvas = () => byId('screen');

// The toolbar button of `action` is marked on exactly when `on`, for the eye and for assistive
// technology.
export function setToggle(action, on) {
  const button = document.querySelector(`#toolbar [data-act="${action}"]`);
  button.classList.toggle('on', on);
  button.setAttribute('aria-pressed', String(on));
}

export function setConnectionIcon(wireless) {
  const icon = document.createElement('i');
  icon.id = 'status-conn-icon';
  icon.dataset.lucide = wireless ? 'wifi' : 'usb';
  byId('status-conn-icon').replaceWith(icon);
  renderIcons();
}

// Fits the current session's picture into the stage.
export function fitCanvas() {
  const view = liveSession()?.view;
  if (!view || view.width === 0) return;
  const stage = byId('stage');
  const size = canvasSizeFor(stage.clientWidth, stage.clientHeight, view.width, view.height);
  view.canvas.style.width = `${size.width}px`;
  view.canvas.style.height = `${size.height}px`;
}

// Asks for the window size that fits a width × height video; the window's minimum size still holds,
// and fitCanvas then fits the picture into the larger stage.
export async function fitWindow(width, height) {
  const size = windowSizeFor(width, height, screen.availWidth, screen.availHeight);
  await appWindow.setSize(size.width, size.height).catch(() => {});
}

// The mirror view as a start shows it while it connects.
export function setUpView(settings, name, wireless) {
  byId('mirror').classList.toggle('view-only', !settings.control);
  byId('status-mode').hidden = settings.control;
  byId('loading').hidden = false;
  byId('loading-text').textContent = `Connecting to ${name}…`;
  byId('status-name').textContent = name;
  byId('status-res').textContent = '';
  byId('status-fps').textContent = '– fps';
  setConnectionIcon(wireless);
  const canvas = mirrorCanvas();
  canvas.style.width = `${PLACEHOLDER_CANVAS.width}px`;
  canvas.style.height = `${PLACEHOLDER_CANVAS.height}px`;
}

export function setNoAudio(on) {
  byId('mirror').classList.toggle('no-audio', on);
}

export const showResolution = (width, height) => { byId('status-res').textContent = `${width}×${height}`; };
export const showFps = (fps) => { byId('status-fps').textContent = `${fps} fps`; };
export const hideLoading = () => { byId('loading').hidden = true; };
export const showName = (name) => { byId('status-name').textContent = name; };
