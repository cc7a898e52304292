// Keeps keyboard focus on a list whose markup is rewritten. A rewrite replaces every element, so the
// control that had focus is gone and focus would fall to the document: a keyboard or screen reader user
// would have to find the way back from the top. Instead focus goes to the same card (else the card now
// at the same place): to its control of the same action, else its Mirror button, else its first
// control; and with no card left, to the first control after the list.
//
// Pure DOM logic over the list element: a card is a child of the list, a control carries `data-act`,
// and the card's phone is named by the controls' `data-serial`.

const CONTROLS = 'button, a[href], input, select, textarea, [tabindex]';

function usable(element) {
  return !element.disabled && element.closest('[hidden]') === null;
}

function controlsOf(card) {
  return [...card.querySelectorAll(CONTROLS)].filter(usable);
}

// Where focus is inside `list`, as { serial, act, index }, or null when focus is elsewhere.
export function rememberFocus(list, active = document.activeElement) {
  if (!active || active === list || !list.contains(active)) return null;
  const card = [...list.children].find((child) => child.contains(active)) ?? null;
  const control = active.closest('[data-act]');
  const serial = control?.dataset.serial ?? card?.querySelector('[data-serial]')?.dataset.serial ?? null;
  return { serial, act: control?.dataset.act ?? null, index: card ? [...list.children].indexOf(card) : -1 };
}

// The control that should take focus after a rewrite, or null when the list has none to offer.
export function focusTarget(list, remembered) {
  const cards = [...list.children];
  const card = cards.find((child) => [...child.querySelectorAll('[data-serial]')]
    .some((element) => element.dataset.serial === remembered.serial));
  if (card) return pickControl(card, remembered.act);
  if (cards.length === 0 || remembered.index < 0) return null;
  return pickControl(cards[Math.min(remembered.index, cards.length - 1)], remembered.act);
}

// A card's control of the same action, else its Mirror button, else its first usable control.
function pickControl(card, act) {
  const controls = controlsOf(card);
  return controls.find((element) => element.dataset.act === act)
    ?? controls.find((element) => element.dataset.act === 'mirror')
    ?? controls[0]
    ?? null;
}

// The first usable control that follows `element` in the document, or null.
export function controlAfter(element) {
  return [...document.querySelectorAll(CONTROLS)].find((candidate) => usable(candidate)
    && !element.contains(candidate)
    && (element.compareDocumentPosition(candidate) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0) ?? null;
}

// Whether focus has fallen to the document (nothing, or the body, has it).
export function focusLost() {
  return !document.activeElement || document.activeElement === document.body;
}

// Runs `rewrite` (which replaces the list's content) and puts focus back as described above when it
// was in the list, or when it had fallen out of it and `pending` says where it was.
export function rewriteKeepingFocus(list, rewrite, pending = null) {
  const remembered = rememberFocus(list) ?? (focusLost() ? pending : null);
  rewrite();
  if (!remembered) return;
  const target = focusTarget(list, remembered) ?? controlAfter(list);
  target?.focus();
}
