// The pulsing "Looking for devices…" dots: each ring grows and fades every 1.6 s, in 2 steps of 800 ms.
//
// A timer drives the steps instead of a CSS animation. Measured under software rendering (Xvfb): this
// WebKit services a running CSS animation on every display frame even when its timing function steps,
// so the stepped ring still kept the program and its web process at 4.5 times their idle CPU; a timer
// sets a step only when the ring changes. Each step still repaints (about 0.4 % of a core for one step a
// second, against about 0.1 % for a timer that changes only a property nothing draws), so the ring takes
// the fewest steps that still show it grow and fade, two a cycle: 8 steps kept the idle home view at 2.2
// to 2.9 times the still page's CPU, 2 steps at 1.8 times (1.5 % of a core). Nothing moves for users who ask
// for reduced motion (the style sheet then draws a still ring), and nothing is changed while no dot
// shows: the timer only looks.

export const PULSE_STEPS = 2;
export const PULSE_STEP_MS = 800;

// Sets every dot on screen to `step` (0 to PULSE_STEPS - 1); the style sheet draws the ring from it.
export function stepPulses(step) {
  for (const dot of document.querySelectorAll('.pulse')) {
    if (dot.closest('[hidden]') === null) dot.style.setProperty('--pulse-step', String(step));
  }
}

// Starts the timer for the page's life.
export function startPulses() {
  const reducedMotion = window.matchMedia?.('(prefers-reduced-motion: reduce)') ?? null;
  let step = 0;
  setInterval(() => {
    if (reducedMotion?.matches) return;
    step = (step + 1) % PULSE_STEPS;
    stepPulses(step);
  }, PULSE_STEP_MS);
}
