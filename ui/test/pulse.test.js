import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { PULSE_STEP_MS, PULSE_STEPS, startPulses } from '../src/pulse.js';

const steps = () => [...document.querySelectorAll('.pulse')].map((dot) => dot.style.getPropertyValue('--pulse-step'));

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = '<div id="starting"><span class="pulse"></span></div>'
    + '<div id="doctor" hidden><span class="pulse"></span></div>';
});

afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('startPulses', () => {
  test('steps the dots on screen every 800 ms and wraps after 2 steps; hidden dots are left alone', () => {
    startPulses();
    expect(steps()).toEqual(['', '']);
    vi.advanceTimersByTime(PULSE_STEP_MS);
    expect(steps()).toEqual(['1', '']);
    vi.advanceTimersByTime(PULSE_STEP_MS * (PULSE_STEPS - 1));
    expect(steps()).toEqual(['0', '']);
    document.getElementById('doctor').hidden = false;
    vi.advanceTimersByTime(PULSE_STEP_MS);
    expect(steps()).toEqual(['1', '1']);
  });

  test.each([
    { name: 'reduced motion asked: nothing moves', reduced: true, expected: ['', ''] },
    { name: 'no such wish: the dots move', reduced: false, expected: ['1', ''] },
  ])('$name', ({ reduced, expected }) => {
    vi.stubGlobal('matchMedia', (query) => ({ matches: reduced && query === '(prefers-reduced-motion: reduce)' }));
    startPulses();
    vi.advanceTimersByTime(PULSE_STEP_MS * 3);
    expect(steps()).toEqual(expected);
  });
});
