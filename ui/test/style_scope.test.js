import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { expect, test, vi } from 'vitest';
import { loadDocument } from './document.js';

vi.mock('../src/bridge.js', () => ({ invoke: vi.fn(), listen: vi.fn(), getVersion: vi.fn(), opener: {} }));

const { renderDevice } = await import('../src/devices.js');

const styleSource = readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'src', 'style.css'), 'utf8');

// Every style rule's selectors, also those inside @media blocks.
function selectors(rules) {
  const out = [];
  for (const rule of rules) {
    if (rule.cssRules && !rule.selectorText) out.push(...selectors(rule.cssRules));
    else if (rule.selectorText) out.push(...rule.selectorText.split(',').map((text) => text.trim()));
  }
  return out;
}

// The selector as it matches elements: without pseudo-elements and the states of the pointer and focus,
// which change nothing about which elements the rule is for.
const asMatched = (selector) => selector.replace(/::?(after|before|hover|focus-visible|focus|active|placeholder)\b/g, '');

// The home view with two cards, one of them for a phone that is not ready, and the mirror view: a rule
// that names a class or an id is for elements of one view only, so no look of one view leaks into the
// other (the mirror view's full-window layout once drew each card's Mirror button as a bar across the top
// of the window).
test('every rule that names a class or an id styles elements of one view only', () => {
  loadDocument();
  document.getElementById('devices').innerHTML = [
    { serial: 'R58M', state: 'device', model: 'Pixel 8', wireless: false, hint: null },
    { serial: 'X1', state: 'unauthorized', model: null, wireless: true, hint: 'Unlock the phone.' },
  ].map(renderDevice).join('');
  const style = document.createElement('style');
  style.textContent = styleSource;
  document.head.append(style);
  const all = selectors(style.sheet.cssRules).filter((selector) => /[.#]/.test(selector));
  expect(all.length).toBeGreaterThan(100);
  const views = { home: document.getElementById('shell'), mirror: document.getElementById('mirror') };
  const crossing = [];
  for (const selector of all) {
    const matched = [...document.querySelectorAll(asMatched(selector))];
    const inViews = Object.entries(views).filter(([, root]) => matched.some((element) => root.contains(element))).map(([name]) => name);
    if (inViews.length > 1) crossing.push(`${selector}: ${inViews.join(' and ')}`);
  }
  expect(crossing).toEqual([]);
  style.remove();
});
