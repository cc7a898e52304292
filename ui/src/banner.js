// The message banner of the Devices page: native error texts and short news for the user.
//
// `banner-text` is a live region, so a screen reader reads each new message out: errors at once
// ("assertive"), news when the reader is free ("polite"). A message that already shows is not written
// again, so a poll that keeps failing with the same error does not repeat it every two seconds.

// Shows `text` in the banner, or hides the banner when the text is null or empty. Any kind other than
// "info" gets the error look. The text goes in as plain text; the style sheet keeps its line breaks.
export function showBanner(text, kind = 'error') {
  const banner = document.getElementById('banner');
  const bannerText = document.getElementById('banner-text');
  const info = kind === 'info';
  banner.hidden = !text;
  banner.className = info ? 'banner info' : 'banner';
  bannerText.setAttribute('aria-live', info ? 'polite' : 'assertive');
  if (bannerText.textContent !== (text ?? '')) bannerText.textContent = text ?? '';
}

// Scrolls the banner into view when it is out of it: the answer to something the user just did
// (a form or a card lower down) must not stay above the fold.
export function revealBanner() {
  const banner = document.getElementById('banner');
  if (!banner.hidden) banner.scrollIntoView?.({ block: 'nearest' });
}
