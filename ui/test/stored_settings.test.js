import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { DEFAULT_SETTINGS, loadSettings, saveSettings } from '../src/stored_settings.js';

const DEFAULT_KEYS = [
  'maxSize', 'bitRate', 'maxFps', 'stayAwake', 'screenOff', 'control',
  'showTouches', 'lockOnClose', 'onTop', 'audio', 'audioDup', 'autoUpdate',
];

describe('stored settings', () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => vi.restoreAllMocks());

  test('the defaults are the balanced preset and the twelve keys in write order', () => {
    expect(Object.keys(DEFAULT_SETTINGS)).toEqual(DEFAULT_KEYS);
    expect(DEFAULT_SETTINGS).toEqual({
      maxSize: 1920, bitRate: 8000000, maxFps: 60, stayAwake: true, screenOff: false, control: true,
      showTouches: false, lockOnClose: false, onTop: false, audio: true, audioDup: false, autoUpdate: true,
    });
  });

  test.each([
    { name: 'fresh profile', stored: null, expected: { ...DEFAULT_SETTINGS }, keys: DEFAULT_KEYS },
    { name: 'empty object', stored: '{}', expected: { ...DEFAULT_SETTINGS }, keys: DEFAULT_KEYS },
    { name: 'only maxFps keeps the defaults order', stored: '{"maxFps":30}', expected: { ...DEFAULT_SETTINGS, maxFps: 30 }, keys: DEFAULT_KEYS },
    { name: 'stored keys in another order', stored: '{"autoUpdate":false,"maxSize":0}', expected: { ...DEFAULT_SETTINGS, autoUpdate: false, maxSize: 0 }, keys: DEFAULT_KEYS },
    { name: 'extra key follows the twelve', stored: '{"theme":"dark","audio":false}', expected: { ...DEFAULT_SETTINGS, audio: false, theme: 'dark' }, keys: [...DEFAULT_KEYS, 'theme'] },
    { name: 'values are taken without type checks', stored: '{"maxSize":"big"}', expected: { ...DEFAULT_SETTINGS, maxSize: 'big' }, keys: DEFAULT_KEYS },
    { name: 'text that is not JSON', stored: '{maxFps: 30', expected: { ...DEFAULT_SETTINGS }, keys: DEFAULT_KEYS },
    { name: 'JSON null', stored: 'null', expected: { ...DEFAULT_SETTINGS }, keys: DEFAULT_KEYS },
    { name: 'JSON array', stored: '[1,2]', expected: { ...DEFAULT_SETTINGS }, keys: DEFAULT_KEYS },
    { name: 'JSON string', stored: '"abc"', expected: { ...DEFAULT_SETTINGS }, keys: DEFAULT_KEYS },
  ])('loadSettings: $name', ({ stored, expected, keys }) => {
    if (stored !== null) localStorage.setItem('settings', stored);
    const settings = loadSettings();
    expect(settings).toEqual(expected);
    expect(Object.keys(settings)).toEqual(keys);
  });

  test('loadSettings gives a fresh copy that does not change the defaults', () => {
    const settings = loadSettings();
    settings.maxFps = 5;
    expect(DEFAULT_SETTINGS.maxFps).toBe(60);
    expect(loadSettings().maxFps).toBe(60);
  });

  test('unreadable storage gives the defaults', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(loadSettings()).toEqual({ ...DEFAULT_SETTINGS });
  });

  test('saveSettings writes the whole record in its key order, extra keys included', () => {
    localStorage.setItem('settings', '{"extra":1,"maxFps":30}');
    saveSettings(loadSettings());
    const text = localStorage.getItem('settings');
    expect(text).toBe(JSON.stringify({ ...DEFAULT_SETTINGS, maxFps: 30, extra: 1 }));
    expect(text.indexOf('"maxSize"')).toBeLessThan(text.indexOf('"autoUpdate"'));
    expect(text.indexOf('"autoUpdate"')).toBeLessThan(text.indexOf('"extra"'));
  });

  test('a stored __proto__ key stays a plain key', () => {
    localStorage.setItem('settings', '{"__proto__":{"polluted":true}}');
    const settings = loadSettings();
    expect(settings.polluted).toBeUndefined();
    expect({}.polluted).toBeUndefined();
  });
});
