// The message banner of the Devices page: native error texts and short news for the user.
//
// `banner-text` is a live region, so a screen reader reads each new message out: errors at once
// ("assertive"), news when the reader is free ("polite"). A message that already shows is not written
// again, so a poll that keeps failing with the same error does not repeat it every two seconds.

// A notice that heads every later message, with the error look, until the banner is hidden (the user
// closes it, a mirroring starts): the reload notice, so that what the reload ended (a recording saved)
// shows under it instead of in its place.
let pinned = null;

// Shows `text` in the banner, or hides the banner when the text is null or empty. Any kind other than
// "info" gets the error look. The text goes in as plain text; the style sheet keeps its line breaks.
export function showBanner(text, kind = 'error') {
  if (!text) pinned = null;
  const banner = document.getElementById('banner');
  const bannerText = document.getElementById('banner-text');
  const info = kind === 'info' && pinned === null;
  const shown = pinned !== null && text !== pinned ? `${pinned}\n${text}` : text ?? '';
  banner.hidden = !text;
  banner.className = info ? 'banner info' : 'banner';
  bannerText.setAttribute('aria-live', info ? 'polite' : 'assertive');
  if (bannerText.textContent !== shown) bannerText.textContent = shown;
}

// Shows `text` as an error that stays at the head of the banner (see `pinned`).
export function pinBanner(text) {
  pinned = null;
  showBanner(text);
  pinned = text || null;
}

// Scrolls the banner into view when it is out of it: the answer to something the user just did
// (a form or a card lower down) must not stay above the fold.
export function revealBanner() {
  const banner = document.getElementById('banner');
  if (!banner.hidden) banner.scrollIntoView?.({ block: 'nearest' });
}
