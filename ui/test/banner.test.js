import { beforeEach, describe, expect, test } from 'vitest';
import { pinBanner, showBanner } from '../src/banner.js';
import { loadDocument } from './document.js';

describe('showBanner', () => {
  beforeEach(loadDocument);

  test.each([
    { name: 'error by default', text: 'adb failed', kind: undefined, hidden: false, className: 'banner', shown: 'adb failed' },
    { name: 'explicit error', text: 'adb failed', kind: 'error', hidden: false, className: 'banner', shown: 'adb failed' },
    { name: 'info', text: 'Connected to 10.0.0.2:5555.', kind: 'info', hidden: false, className: 'banner info', shown: 'Connected to 10.0.0.2:5555.' },
    { name: 'unknown kind looks like an error', text: 'x', kind: 'warning', hidden: false, className: 'banner', shown: 'x' },
    { name: 'null hides', text: null, kind: undefined, hidden: true, className: 'banner', shown: '' },
    { name: 'empty text hides', text: '', kind: 'info', hidden: true, className: 'banner info', shown: '' },
    { name: 'line breaks are kept', text: 'Disconnected from abc.\nreason', kind: undefined, hidden: false, className: 'banner', shown: 'Disconnected from abc.\nreason' },
    { name: 'markup shows as text', text: '<b>bold</b>', kind: undefined, hidden: false, className: 'banner', shown: '<b>bold</b>' },
  ])('$name', ({ text, kind, hidden, className, shown }) => {
    showBanner(text, kind);
    const banner = document.getElementById('banner');
    expect(banner.hidden).toBe(hidden);
    expect(banner.className).toBe(className);
    expect(document.getElementById('banner-text').textContent).toBe(shown);
    expect(document.getElementById('banner-text').children).toHaveLength(0);
  });

  test('a later message replaces the earlier one and its look', () => {
    showBanner('first');
    showBanner('second', 'info');
    expect(document.getElementById('banner-text').textContent).toBe('second');
    expect(document.getElementById('banner').className).toBe('banner info');
  });

  test.each([
    { name: 'an error is read out at once', kind: 'error', live: 'assertive' },
    { name: 'news waits for the reader', kind: 'info', live: 'polite' },
  ])('the text is a live region: $name', ({ kind, live }) => {
    showBanner('x', kind);
    const text = document.getElementById('banner-text');
    expect(text.getAttribute('role')).toBe('status');
    expect(text.getAttribute('aria-live')).toBe(live);
  });

  test('the same message again is not written again, so it is not read out again', () => {
    showBanner('adb failed');
    const shown = document.getElementById('banner-text').firstChild;
    showBanner('adb failed');
    expect(document.getElementById('banner-text').firstChild).toBe(shown);
    showBanner(null);
    showBanner('adb failed');
    expect(document.getElementById('banner-text').textContent).toBe('adb failed');
    expect(document.getElementById('banner-text').firstChild).not.toBe(shown);
  });
});

describe('pinBanner', () => {
  beforeEach(() => {
    loadDocument();
    showBanner(null);
  });

  const shown = () => [document.getElementById('banner-text').textContent, document.getElementById('banner').className,
    document.getElementById('banner-text').getAttribute('aria-live')];

  test('the pinned notice heads later messages, as an error, until the banner is hidden', () => {
    pinBanner('The page crashed.');
    expect(shown()).toEqual(['The page crashed.', 'banner', 'assertive']);
    showBanner('Recording saved: /v/a.mov', 'info');
    expect(shown()).toEqual(['The page crashed.\nRecording saved: /v/a.mov', 'banner', 'assertive']);
    showBanner('adb failed');
    expect(shown()).toEqual(['The page crashed.\nadb failed', 'banner', 'assertive']);
    showBanner(null);
    expect(document.getElementById('banner').hidden).toBe(true);
    showBanner('Connected to 10.0.0.2:5555.', 'info');
    expect(shown()).toEqual(['Connected to 10.0.0.2:5555.', 'banner info', 'polite']);
  });
});
