import { describe, expect, test } from 'vitest';
import { canvasSizeFor, homeWindowSizeFor, windowSizeFor } from '../src/fit.js';

describe('windowSizeFor', () => {
  test.each([
    ['a portrait phone on a 1920 × 1080 screen', 1080, 2400, 1920, 1080, { width: 492, height: 950 }],
    ['a landscape phone on the same screen', 2400, 1080, 1920, 1080, { width: 1689, height: 784 }],
    ['a small video is enlarged at most 1.5 times', 320, 240, 3840, 2160, { width: 574, height: 426 }],
    ['a square video', 1000, 1000, 1600, 1000, { width: 908, height: 880 }],
  ])('%s', (_name, width, height, screenWidth, screenHeight, expected) => {
    expect(windowSizeFor(width, height, screenWidth, screenHeight)).toEqual(expected);
  });
});

describe('canvasSizeFor', () => {
  test.each([
    ['the portrait phone in the 754 px stage of the minimum-width window', 754, 950, 1080, 2400, { width: 397, height: 884 }],
    ['a landscape phone in a wide stage', 1623, 784, 2400, 1080, { width: 1595, height: 717 }],
    ['the picture grows with the stage', 2000, 2066, 1000, 1000, { width: 1972, height: 1972 }],
    ['a stage smaller than its insets', 20, 40, 1080, 2400, { width: 0, height: 0 }],
  ])('%s', (_name, stageWidth, stageHeight, width, height, expected) => {
    expect(canvasSizeFor(stageWidth, stageHeight, width, height)).toEqual(expected);
  });
});

describe('homeWindowSizeFor', () => {
  test.each([
    ['a screen with room for the usual size', 1920, 1080, { width: 1040, height: 760 }],
    ['a 1280 × 720 screen', 1280, 720, { width: 1040, height: 633 }],
    ['a 1366 × 768 screen with a 48 px panel', 1366, 720, { width: 1040, height: 633 }],
    ['a narrow screen', 1024, 1080, { width: 901, height: 760 }],
  ])('%s', (_name, screenWidth, screenHeight, expected) => {
    expect(homeWindowSizeFor(screenWidth, screenHeight)).toEqual(expected);
  });
});
