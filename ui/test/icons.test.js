import { beforeEach, describe, expect, test, vi } from 'vitest';
import { ICONS, renderIcons } from '../src/icons.js';
import { pageSource } from './document.js';

// The glyph names that the page draws, including the one that the mirror's status pill swaps in.
const USED = [
  'arrow-left', 'bell', 'camera', 'check', 'circle', 'circle-dot', 'clipboard-paste', 'copy', 'eye',
  'folder-open', 'gauge', 'hand', 'info', 'keyboard', 'monitor', 'monitor-off', 'mouse',
  'mouse-pointer-click', 'pin', 'play', 'plug', 'power', 'refresh-cw', 'rotate-ccw', 'rotate-cw',
  'settings', 'shield-check', 'smartphone', 'sparkles', 'square', 'type', 'unplug', 'usb', 'volume-1',
  'volume-2', 'volume-x', 'wifi', 'x', 'zap',
];

const pascal = (name) => name.split('-').map((part) => part[0].toUpperCase() + part.slice(1)).join('');

describe('renderIcons', () => {
  beforeEach(() => {
    document.body.innerHTML = '';
  });

  test('registers 44 glyphs, every used one among them', () => {
    expect(Object.keys(ICONS)).toHaveLength(44);
    for (const name of USED) expect(ICONS, name).toHaveProperty(pascal(name));
  });

  test('every glyph named in the document is registered', () => {
    const named = [...pageSource().matchAll(/data-lucide="([^"]+)"/g)].map((match) => match[1]);
    expect(named.length).toBeGreaterThan(0);
    for (const name of named) expect(USED, name).toContain(name);
  });

  test('a glyph becomes an SVG that keeps the id, classes and name', () => {
    document.body.innerHTML = '<span><i id="status-conn-icon" class="own" data-lucide="usb"></i></span>';
    renderIcons();
    const svg = document.getElementById('status-conn-icon');
    expect(svg.tagName.toLowerCase()).toBe('svg');
    expect(svg.getAttribute('data-lucide')).toBe('usb');
    expect(svg.getAttribute('viewBox')).toBe('0 0 24 24');
    expect(svg.getAttribute('fill')).toBe('none');
    expect(svg.getAttribute('stroke')).toBe('currentColor');
    expect(svg.getAttribute('stroke-width')).toBe('2');
    expect(svg.getAttribute('stroke-linecap')).toBe('round');
    expect(svg.getAttribute('aria-hidden')).toBe('true');
    expect([...svg.classList]).toEqual(expect.arrayContaining(['lucide', 'lucide-usb', 'own']));
  });

  test.each([
    { name: 'role', markup: '<i data-lucide="x" role="img"></i>' },
    { name: 'title', markup: '<i data-lucide="x" title="Close"></i>' },
    { name: 'aria attribute', markup: '<i data-lucide="x" aria-label="Close"></i>' },
  ])('a glyph with a $name stays visible to assistive technology', ({ markup }) => {
    document.body.innerHTML = markup;
    renderIcons();
    expect(document.querySelector('svg').hasAttribute('aria-hidden')).toBe(false);
  });

  test('running again redraws every glyph once more', () => {
    document.body.innerHTML = '<i data-lucide="play"></i><i data-lucide="wifi"></i>';
    renderIcons();
    renderIcons();
    expect(document.querySelectorAll('svg.lucide')).toHaveLength(2);
    expect(document.body.querySelectorAll('i')).toHaveLength(0);
  });

  test('an unregistered name leaves its element unchanged', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    document.body.innerHTML = '<i data-lucide="airplay"></i>';
    renderIcons();
    expect(document.body.innerHTML).toBe('<i data-lucide="airplay"></i>');
    warn.mockRestore();
  });
});
