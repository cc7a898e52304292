import { describe, expect, test } from 'vitest';
import { escapeHtml } from '../src/html.js';

describe('escapeHtml', () => {
  test.each([
    { name: 'plain text passes', input: 'Pixel 8', expected: 'Pixel 8' },
    { name: 'ampersand', input: 'A&B', expected: 'A&#38;B' },
    { name: 'angle brackets', input: '<b>', expected: '&#60;b&#62;' },
    { name: 'double quote', input: 'say "hi"', expected: 'say &#34;hi&#34;' },
    { name: 'single quote', input: "it's", expected: 'it&#39;s' },
    { name: 'all five at once', input: `&<>"'`, expected: '&#38;&#60;&#62;&#34;&#39;' },
    { name: 'an existing reference is escaped again', input: '&#38;', expected: '&#38;#38;' },
    { name: 'line breaks and other characters stay', input: 'a\nb → é', expected: 'a\nb → é' },
    { name: 'empty text', input: '', expected: '' },
  ])('$name', ({ input, expected }) => {
    expect(escapeHtml(input)).toBe(expected);
  });

  test('escaped text survives a round trip through an attribute and through content', () => {
    const hostile = `"><img src=x onerror=alert(1)>'&`;
    const holder = document.createElement('div');
    holder.innerHTML = `<span title="${escapeHtml(hostile)}">${escapeHtml(hostile)}</span>`;
    const span = holder.firstElementChild;
    expect(holder.children).toHaveLength(1);
    expect(holder.querySelector('img')).toBeNull();
    expect(span.title).toBe(hostile);
    expect(span.textContent).toBe(hostile);
  });
});
