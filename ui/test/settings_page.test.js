import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { loadDocument, settle } from './document.js';
import { DEFAULT_SETTINGS, loadSettings } from '../src/stored_settings.js';

const bridge = vi.hoisted(() => ({
  invoke: vi.fn(),
  getVersion: vi.fn(),
  opener: { revealItemInDir: vi.fn(() => Promise.resolve()) },
}));
vi.mock('../src/bridge.js', () => bridge);

const { PRESETS, initSettingsPage, loadSettingsPage } = await import('../src/settings_page.js');
const { loadAboutPage } = await import('../src/about_page.js');

const byId = (id) => document.getElementById(id);
const marked = (row) => [...byId(row).querySelectorAll('.choice.on')].map((card) => card.dataset.preset ?? card.dataset.mode);
const selectedLabel = (id) => byId(id).selectedOptions[0]?.textContent;
const clickCard = (row, key) => byId(row).querySelector(`[data-preset="${key}"], [data-mode="${key}"] b`).click();

function change(id, value) {
  const control = byId(id);
  if (control.type === 'checkbox') control.checked = value;
  else control.value = value;
  control.dispatchEvent(new Event('change', { bubbles: true }));
}

const stored = () => JSON.parse(localStorage.getItem('settings'));

beforeEach(() => {
  vi.clearAllMocks();
  localStorage.clear();
  loadDocument();
});

afterEach(() => vi.restoreAllMocks());

describe('the cards and controls show the stored record', () => {
  test('a fresh profile shows the defaults', () => {
    initSettingsPage();
    expect(marked('presets')).toEqual(['balanced']);
    expect(marked('modes')).toEqual(['control']);
    expect(selectedLabel('opt-size')).toBe('1920 px');
    expect(selectedLabel('opt-bitrate')).toBe('8 Mbps');
    expect(selectedLabel('opt-fps')).toBe('60 fps');
    const on = [...document.querySelectorAll('input[type="checkbox"]')].filter((box) => box.checked).map((box) => box.id);
    expect(on).toEqual(['opt-awake', 'opt-audio', 'opt-autoupdate']);
    expect(byId('opt-audiodup').disabled).toBe(false);
    expect(localStorage.getItem('settings')).toBeNull();
  });

  test.each([
    { name: 'smooth', size: '1024 px', bitRate: '4 Mbps' },
    { name: 'balanced', size: '1920 px', bitRate: '8 Mbps' },
    { name: 'sharp', size: 'Native', bitRate: '16 Mbps' },
  ])('choosing $name marks it alone and stores its values', ({ name, size, bitRate }) => {
    localStorage.setItem('settings', JSON.stringify({ maxFps: 30 }));
    initSettingsPage();
    expect(marked('presets')).toEqual([]);
    clickCard('presets', name);
    expect(marked('presets')).toEqual([name]);
    expect(selectedLabel('opt-size')).toBe(size);
    expect(selectedLabel('opt-bitrate')).toBe(bitRate);
    expect(selectedLabel('opt-fps')).toBe('60 fps');
    expect(stored()).toEqual({ ...DEFAULT_SETTINGS, ...PRESETS[name] });
  });

  test.each([
    { name: 'frame rate 30 after a preset', id: 'opt-fps', value: '30', key: 'maxFps', expected: 30, presets: [] },
    { name: 'resolution 1024 with the balanced rest', id: 'opt-size', value: '1024', key: 'maxSize', expected: 1024, presets: [] },
    { name: 'bit rate 4 Mbps alone', id: 'opt-bitrate', value: '4000000', key: 'bitRate', expected: 4000000, presets: [] },
  ])('select change: $name', ({ id, value, key, expected, presets }) => {
    initSettingsPage();
    clickCard('presets', 'balanced');
    change(id, value);
    expect(stored()[key]).toBe(expected);
    expect(marked('presets')).toEqual(presets);
  });

  test('resolution and bit rate that match a preset mark it', () => {
    initSettingsPage();
    change('opt-size', '1024');
    change('opt-bitrate', '4000000');
    expect(marked('presets')).toEqual(['smooth']);
  });

  test.each([
    { name: 'Mirror Only', mode: 'view', control: false },
    { name: 'Mirror & Control', mode: 'control', control: true },
  ])('choosing $name marks that mode card alone', ({ mode, control }) => {
    localStorage.setItem('settings', JSON.stringify({ control: !control }));
    initSettingsPage();
    clickCard('modes', mode);
    expect(marked('modes')).toEqual([mode]);
    expect(stored().control).toBe(control);
  });

  test.each([
    ['opt-awake', 'stayAwake'], ['opt-screenoff', 'screenOff'], ['opt-touches', 'showTouches'],
    ['opt-lock', 'lockOnClose'], ['opt-audio', 'audio'], ['opt-audiodup', 'audioDup'],
    ['opt-ontop', 'onTop'], ['opt-autoupdate', 'autoUpdate'],
  ])('switch %s stores %s and writes the whole record', (id, key) => {
    initSettingsPage();
    const flipped = !DEFAULT_SETTINGS[key];
    change(id, flipped);
    expect(stored()).toEqual({ ...DEFAULT_SETTINGS, [key]: flipped });
    expect(Object.keys(stored())).toEqual(Object.keys(DEFAULT_SETTINGS));
    expect(byId(id).checked).toBe(flipped);
  });

  test('turning sound off disables the phone copy switch without changing it', () => {
    initSettingsPage();
    change('opt-audiodup', true);
    change('opt-audio', false);
    expect(byId('opt-audiodup').disabled).toBe(true);
    expect(byId('opt-audiodup').checked).toBe(true);
    expect(stored().audioDup).toBe(true);
    change('opt-audio', true);
    expect(byId('opt-audiodup').disabled).toBe(false);
  });

  test('Reset to defaults after several changes shows and stores the defaults, extra keys dropped', () => {
    localStorage.setItem('settings', JSON.stringify({ theme: 'dark' }));
    initSettingsPage();
    clickCard('presets', 'sharp');
    clickCard('modes', 'view');
    change('opt-fps', '120');
    change('opt-ontop', true);
    change('opt-audio', false);
    byId('reset-settings').click();
    expect(localStorage.getItem('settings')).toBe(JSON.stringify(DEFAULT_SETTINGS));
    expect(marked('presets')).toEqual(['balanced']);
    expect(marked('modes')).toEqual(['control']);
    expect(selectedLabel('opt-fps')).toBe('60 fps');
    expect(byId('opt-ontop').checked).toBe(false);
    expect(byId('opt-audiodup').disabled).toBe(false);
  });

  test('stored text that is not JSON shows the defaults; a change stores a full valid record', () => {
    localStorage.setItem('settings', 'not json{');
    initSettingsPage();
    expect(marked('presets')).toEqual(['balanced']);
    expect(selectedLabel('opt-size')).toBe('1920 px');
    change('opt-touches', true);
    expect(stored()).toEqual({ ...DEFAULT_SETTINGS, showTouches: true });
    expect(loadSettings().showTouches).toBe(true);
  });

  test('a stored extra key survives a change', () => {
    localStorage.setItem('settings', JSON.stringify({ maxFps: 120, theme: 'dark' }));
    initSettingsPage();
    change('opt-lock', true);
    expect(stored()).toEqual({ ...DEFAULT_SETTINGS, maxFps: 120, lockOnClose: true, theme: 'dark' });
  });
});

describe('the choice is exposed to assistive technology', () => {
  const pressed = (row) => [...byId(row).querySelectorAll('.choice')]
    .map((card) => `${card.dataset.preset ?? card.dataset.mode}:${card.getAttribute('aria-pressed')}`);

  test('every card carries aria-pressed in the markup, before the script runs', () => {
    expect(pressed('presets')).toEqual(['smooth:false', 'balanced:false', 'sharp:false']);
    expect(pressed('modes')).toEqual(['control:false', 'view:false']);
  });

  test.each([
    { name: 'a fresh profile', act: () => {}, presets: ['smooth:false', 'balanced:true', 'sharp:false'], modes: ['control:true', 'view:false'] },
    { name: 'choosing Sharp and Mirror Only', act: () => { clickCard('presets', 'sharp'); clickCard('modes', 'view'); },
      presets: ['smooth:false', 'balanced:false', 'sharp:true'], modes: ['control:false', 'view:true'] },
    { name: 'values that match no preset', act: () => change('opt-fps', '30'),
      presets: ['smooth:false', 'balanced:false', 'sharp:false'], modes: ['control:true', 'view:false'] },
  ])('aria-pressed follows the marks: $name', ({ act, presets, modes }) => {
    initSettingsPage();
    act();
    expect(pressed('presets')).toEqual(presets);
    expect(pressed('modes')).toEqual(modes);
  });
});

describe('folders and version', () => {
  test.each([
    { name: 'screenshots', button: 'open-shots', command: 'screenshot_dir' },
    { name: 'recordings', button: 'open-recs', command: 'recording_dir' },
  ])('Open folder shows the $name folder, and nothing on an error', async ({ button, command }) => {
    initSettingsPage();
    bridge.invoke.mockResolvedValueOnce('/home/u/Folder');
    byId(button).click();
    await settle();
    expect(bridge.invoke).toHaveBeenCalledWith(command);
    expect(bridge.opener.revealItemInDir).toHaveBeenCalledWith('/home/u/Folder');

    bridge.opener.revealItemInDir.mockClear();
    bridge.invoke.mockRejectedValueOnce('no folder');
    byId(button).click();
    await settle();
    expect(bridge.opener.revealItemInDir).not.toHaveBeenCalled();
  });

  test('a failing reveal is ignored', async () => {
    initSettingsPage();
    bridge.invoke.mockResolvedValueOnce('/x');
    bridge.opener.revealItemInDir.mockRejectedValueOnce('refused');
    byId('open-recs').click();
    await settle();
    expect(bridge.opener.revealItemInDir).toHaveBeenCalledOnce();
  });

  test.each([
    {
      name: 'answers fill the rows',
      shots: () => Promise.resolve('/p/Velacast'), recs: () => Promise.resolve('/v/Velacast'), version: () => Promise.resolve('0.2.1'),
      shotText: '/p/Velacast', recText: '/v/Velacast', versionText: 'Velacast 0.2.1',
    },
    {
      name: 'errors give the fallbacks and keep the version line',
      shots: () => Promise.reject('x'), recs: () => Promise.reject('y'), version: () => Promise.reject('z'),
      shotText: 'Pictures/Velacast', recText: 'Movies/Velacast', versionText: 'Velacast',
    },
  ])('showing the Settings page: $name', async ({ shots, recs, version, shotText, recText, versionText }) => {
    bridge.invoke.mockImplementation((cmd) => (cmd === 'screenshot_dir' ? shots() : recs()));
    bridge.getVersion.mockImplementation(version);
    expect(byId('shot-dir').textContent).toBe('…');
    loadSettingsPage();
    expect(bridge.invoke.mock.calls.map(([cmd]) => cmd)).toEqual(['screenshot_dir', 'recording_dir']);
    await settle();
    expect(byId('shot-dir').textContent).toBe(shotText);
    expect(byId('rec-dir').textContent).toBe(recText);
    expect(byId('update-version').textContent).toBe(versionText);
  });

  test.each([
    { name: 'an answer', version: () => Promise.resolve('0.2.1'), text: 'Version 0.2.1' },
    { name: 'a failure', version: () => Promise.reject('no'), text: 'Version …' },
  ])('the About pill after $name', async ({ version, text }) => {
    bridge.getVersion.mockImplementation(version);
    loadAboutPage();
    await settle();
    expect(byId('about-version').textContent).toBe(text);
  });
});
