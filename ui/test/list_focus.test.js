import { beforeEach, describe, expect, test } from 'vitest';
import { focusTarget, rememberFocus, rewriteKeepingFocus } from '../src/list_focus.js';

// A list of cards as the Devices page writes them, reduced to what focus depends on: each card's
// controls with their action and serial. `disabled` marks a control that cannot take focus.
function card(serial, acts, disabled = []) {
  const buttons = acts.map((act) => `<button type="button" data-act="${act}" data-serial="${serial}"`
    + `${disabled.includes(act) ? ' disabled' : ''}>${act}</button>`).join('');
  return `<li><span>${serial}</span>${buttons}</li>`;
}

let list;

beforeEach(() => {
  document.body.innerHTML = '<button id="before">Refresh</button><ul id="devices"></ul>'
    + '<div hidden><button id="hidden-after">x</button></div><button id="after">Mirror &amp; Control</button>';
  list = document.getElementById('devices');
});

const describeFocus = () => {
  const active = document.activeElement;
  if (active.id) return `#${active.id}`;
  return active.dataset.act ? `${active.dataset.serial} ${active.dataset.act}` : active.tagName.toLowerCase();
};

const focusOn = (serial, act) => list.querySelector(`[data-serial="${serial}"][data-act="${act}"]`).focus();

describe('rewriteKeepingFocus', () => {
  test.each([
    {
      name: 'the same control of the same card, when it is back',
      before: [card('A', ['wifi', 'mirror']), card('B', ['mirror'])], focus: ['A', 'wifi'],
      after: [card('A', ['wifi', 'mirror']), card('10.0.0.5:5555', ['forget', 'mirror']), card('B', ['mirror'])],
      expected: 'A wifi',
    },
    {
      name: 'Mirror of the same card when the control is gone',
      before: [card('A', ['wifi', 'mirror'])], focus: ['A', 'wifi'],
      after: [card('A', ['mirror'])],
      expected: 'A mirror',
    },
    {
      name: 'the first usable control of the same card when Mirror cannot take focus',
      before: [card('A', ['forget', 'mirror'])], focus: ['A', 'mirror'],
      after: [card('A', ['forget', 'mirror'], ['mirror'])],
      expected: 'A forget',
    },
    {
      name: 'the card now in the same place when the card is gone',
      before: [card('A', ['mirror']), card('W', ['forget', 'mirror']), card('C', ['mirror'])], focus: ['W', 'forget'],
      after: [card('A', ['mirror']), card('C', ['mirror'])],
      expected: 'C mirror',
    },
    {
      name: 'the last card when the last card is gone',
      before: [card('A', ['mirror']), card('W', ['forget', 'mirror'])], focus: ['W', 'forget'],
      after: [card('A', ['mirror'])],
      expected: 'A mirror',
    },
    {
      name: 'the first visible control after the list when the list is empty',
      before: [card('W', ['forget', 'mirror'])], focus: ['W', 'forget'],
      after: [],
      expected: '#after',
    },
  ])('focus goes to $name', ({ before, focus, after, expected }) => {
    list.innerHTML = before.join('');
    focusOn(...focus);
    rewriteKeepingFocus(list, () => { list.innerHTML = after.join(''); });
    expect(describeFocus()).toBe(expected);
  });

  test('focus elsewhere on the page stays where it is', () => {
    list.innerHTML = card('A', ['mirror']);
    document.getElementById('before').focus();
    rewriteKeepingFocus(list, () => { list.innerHTML = card('B', ['mirror']); });
    expect(describeFocus()).toBe('#before');
  });

  test('focus that fell out of the list before the rewrite comes back by what was remembered', () => {
    list.innerHTML = card('A', ['wifi', 'mirror']);
    const pending = rememberFocus(list, list.querySelector('[data-act="wifi"]'));
    list.querySelector('[data-act="wifi"]').disabled = true;  // a disabled button may drop its focus
    document.activeElement.blur();
    rewriteKeepingFocus(list, () => { list.innerHTML = card('A', ['wifi', 'mirror']); }, pending);
    expect(describeFocus()).toBe('A wifi');
  });

  test('nothing remembered and focus nowhere: focus stays on the document', () => {
    list.innerHTML = card('A', ['mirror']);
    rewriteKeepingFocus(list, () => { list.innerHTML = card('A', ['mirror']); });
    expect(document.activeElement).toBe(document.body);
  });
});

describe('focusTarget', () => {
  test('a serial with markup characters is matched as text, not as a selector', () => {
    list.innerHTML = card('a&quot;]b', ['wifi', 'mirror']);
    expect(focusTarget(list, { serial: 'a"]b', act: 'mirror', index: -1 })).toBe(list.querySelector('[data-act="mirror"]'));
  });
});
