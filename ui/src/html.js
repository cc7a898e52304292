// Markup helpers shared by every view that builds HTML from text it did not write itself.

const CHARACTER_REFERENCES = {
  '&': '&#38;',
  '<': '&#60;',
  '>': '&#62;',
  '"': '&#34;',
  "'": '&#39;',
};

// The text made safe for element content and for quoted attribute values alike.
export function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (character) => CHARACTER_REFERENCES[character]);
}
