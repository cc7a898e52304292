// The message banner of the Devices page: native error texts and short news for the user.

// Shows `text` in the banner, or hides the banner when the text is null or empty. Any kind other than
// "info" gets the error look. The text goes in as plain text; the style sheet keeps its line breaks.
export function showBanner(text, kind = 'error') {
  const banner = document.getElementById('banner');
  banner.hidden = !text;
  document.getElementById('banner-text').textContent = text ?? '';
  banner.className = kind === 'info' ? 'banner info' : 'banner';
}
