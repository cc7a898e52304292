import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { loadDocument, settle } from './document.js';

const bridge = vi.hoisted(() => ({
  updater: { check: vi.fn(), downloadAndInstall: vi.fn() },
  process: { relaunch: vi.fn() },
}));
vi.mock('../src/bridge.js', () => bridge);

const NOW = Date.UTC(2026, 11, 14, 12, 0, 0);
const HOUR = 3600000;
const byId = (id) => document.getElementById(id);
const text = (id) => byId(id).textContent;

// A fresh module for every test: `pendingUpdate` and `installing` start empty.
let updater;
async function start({ autoUpdate = true } = {}) {
  vi.resetModules();
  updater = await import('../src/updater.js');
  updater.initUpdater(() => autoUpdate);
  return updater;
}

function deferred() {
  let resolve, reject;
  const promise = new Promise((yes, no) => { resolve = yes; reject = no; });
  return { promise, resolve, reject };
}

beforeEach(() => {
  vi.clearAllMocks();
  vi.useFakeTimers({ now: NOW, toFake: ['Date', 'setTimeout', 'clearTimeout'] });
  localStorage.clear();
  loadDocument();
  bridge.updater.check.mockResolvedValue(null);
  bridge.process.relaunch.mockResolvedValue(null);
});

afterEach(() => vi.useRealTimers());

describe('the automatic check at start', () => {
  test.each([
    { name: 'no stamp', stamp: null, autoUpdate: true, checks: 1 },
    { name: 'no stamp, automatic checks off', stamp: null, autoUpdate: false, checks: 0 },
    { name: 'a stamp 23 hours old', stamp: String(NOW - 23 * HOUR), autoUpdate: true, checks: 0 },
    { name: 'a stamp 25 hours old', stamp: String(NOW - 25 * HOUR), autoUpdate: true, checks: 1 },
    { name: 'a stamp exactly one day old', stamp: String(NOW - 24 * HOUR), autoUpdate: true, checks: 0 },
    { name: 'an empty stamp', stamp: '', autoUpdate: true, checks: 1 },
    { name: 'a stamp that is not a number', stamp: 'yesterday', autoUpdate: true, checks: 0 },
  ])('$name: $checks check(s), 5 seconds after start', async ({ stamp, autoUpdate, checks }) => {
    if (stamp !== null) localStorage.setItem('update-last-check', stamp);
    await start({ autoUpdate });
    await vi.advanceTimersByTimeAsync(4999);
    expect(bridge.updater.check).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.updater.check).toHaveBeenCalledTimes(checks);
    if (checks) expect(bridge.updater.check).toHaveBeenCalledWith(15000);
    await vi.advanceTimersByTimeAsync(3 * 24 * HOUR);
    expect(bridge.updater.check).toHaveBeenCalledTimes(checks);
  });

  test('the setting is asked once, at start', async () => {
    const autoUpdateOn = vi.fn(() => true);
    vi.resetModules();
    (await import('../src/updater.js')).initUpdater(autoUpdateOn);
    await vi.advanceTimersByTimeAsync(5000);
    expect(autoUpdateOn).toHaveBeenCalledTimes(1);
  });
});

describe('a check', () => {
  test.each([
    { name: 'no update', answer: null, status: 'You have the latest version.', bar: false },
    { name: 'an update', answer: { version: '0.3.0' }, status: 'Version 0.3.0 is ready to install.', bar: true },
  ])('with $name stores the stamp and says so', async ({ answer, status, bar }) => {
    bridge.updater.check.mockResolvedValue(answer);
    localStorage.setItem('update-last-check', String(NOW - HOUR));
    await start();
    const done = updater.checkForUpdates(true);
    expect(text('update-status')).toBe('Checking for updates…');
    expect(byId('update-check').disabled).toBe(true);
    await done;
    expect(text('update-status')).toBe(status);
    expect(byId('update-check').disabled).toBe(false);
    expect(localStorage.getItem('update-last-check')).toBe(String(NOW));
    expect(byId('update-bar').hidden).toBe(!bar);
    if (bar) expect(text('update-text')).toBe('Velacast 0.3.0 is available.');
  });

  test.each([
    { name: 'unreachable, by Check now', error: 'https://u.example/latest.json could not be reached: refused', manual: true,
      status: 'Could not check for updates: https://u.example/latest.json could not be reached: refused' },
    { name: 'unreachable, automatic', error: 'https://u.example/latest.json could not be reached: refused', manual: false,
      status: 'Could not check for updates.' },
    { name: 'no endpoint, by Check now', error: 'Updater does not have any endpoints set.', manual: true,
      status: 'Updates are not set up in this build.' },
    { name: 'no endpoint, automatic', error: 'Updater does not have any ENDPOINTS set.', manual: false,
      status: 'Updates are not set up in this build.' },
  ])('that fails ($name) changes only the status', async ({ error, manual, status }) => {
    localStorage.setItem('update-last-check', '17');
    await start();
    bridge.updater.check.mockResolvedValueOnce({ version: '0.3.0' });
    await updater.checkForUpdates(true);
    byId('update-later').click();
    bridge.updater.check.mockRejectedValueOnce(error);
    vi.setSystemTime(NOW + HOUR);
    await updater.checkForUpdates(manual);
    expect(text('update-status')).toBe(status);
    expect(byId('update-check').disabled).toBe(false);
    expect(byId('update-bar').hidden).toBe(true);
    expect(localStorage.getItem('update-last-check')).toBe(String(NOW));
    // The update found before is still there to install.
    bridge.updater.downloadAndInstall.mockResolvedValue(null);
    await updater.installUpdate();
    expect(bridge.updater.downloadAndInstall).toHaveBeenCalledWith({ version: '0.3.0' }, expect.any(Function));
  });

  test('the Check now button runs a manual check', async () => {
    await start({ autoUpdate: false });
    bridge.updater.check.mockRejectedValue('offline');
    byId('update-check').click();
    await settle();
    expect(text('update-status')).toBe('Could not check for updates: offline');
  });
});

describe('installing', () => {
  async function withUpdate(version = '0.3.0') {
    await start({ autoUpdate: false });
    bridge.updater.check.mockResolvedValue({ version });
    await updater.checkForUpdates(true);
  }

  test('does nothing without an update', async () => {
    await start({ autoUpdate: false });
    await updater.installUpdate();
    expect(bridge.updater.downloadAndInstall).not.toHaveBeenCalled();
  });

  test.each([
    { name: 'a known size', length: 1000, chunks: [333, 2, 665],
      texts: ['Downloading Velacast 0.3.0… 33%', 'Downloading Velacast 0.3.0… 34%', 'Downloading Velacast 0.3.0… 100%'] },
    { name: 'a half percent rounds up', length: 200, chunks: [1], texts: ['Downloading Velacast 0.3.0… 1%'] },
    { name: 'no size', length: undefined, chunks: [10, 20], texts: ['Downloading Velacast 0.3.0…', 'Downloading Velacast 0.3.0…'] },
  ])('reports the download with $name, then installs and restarts', async ({ length, chunks, texts }) => {
    await withUpdate();
    const install = deferred();
    let onEvent;
    bridge.updater.downloadAndInstall.mockImplementation((update, handler) => { onEvent = handler; return install.promise; });
    byId('update-now').click();
    await settle();
    expect(byId('update-now').disabled).toBe(true);
    expect(byId('update-later').hidden).toBe(true);
    onEvent({ event: 'Started', data: length === undefined ? {} : { contentLength: length } });
    const seen = chunks.map((chunkLength) => {
      onEvent({ event: 'Progress', data: { chunkLength } });
      return text('update-text');
    });
    expect(seen).toEqual(texts);
    onEvent({ event: 'Finished' });
    expect(text('update-text')).toBe('Installing…');
    expect(bridge.process.relaunch).not.toHaveBeenCalled();
    install.resolve(null);
    await settle();
    expect(bridge.process.relaunch).toHaveBeenCalledTimes(1);
  });

  // The errors as the updater and the process plug-in give them.
  test.each([
    { name: 'the download or signature', fails: 'install',
      error: 'the update is not signed by the publisher: the signature does not match the package' },
    { name: 'the restart', fails: 'relaunch',
      error: 'The program cannot be started again: /opt/velacast/velacast is a program for another kind of machine; '
        + 'the running version was put back' },
  ])('a failure of $name restores the buttons and shows the error; Update now tries again', async ({ fails, error }) => {
    await withUpdate();
    if (fails === 'install') bridge.updater.downloadAndInstall.mockRejectedValueOnce(error);
    else {
      bridge.updater.downloadAndInstall.mockResolvedValue(null);
      bridge.process.relaunch.mockRejectedValueOnce(error);
    }
    await updater.installUpdate();
    expect(text('update-text')).toBe(`The update failed: ${error}`);
    expect(byId('update-now').disabled).toBe(false);
    expect(byId('update-later').hidden).toBe(false);
    if (fails === 'install') expect(bridge.process.relaunch).not.toHaveBeenCalled();
    bridge.updater.downloadAndInstall.mockResolvedValue(null);
    await updater.installUpdate();
    expect(bridge.updater.downloadAndInstall).toHaveBeenCalledTimes(2);
  });

  test('checks and a second install do nothing while installing', async () => {
    await withUpdate();
    bridge.updater.check.mockClear();
    const install = deferred();
    bridge.updater.downloadAndInstall.mockReturnValue(install.promise);
    const first = updater.installUpdate();
    await updater.installUpdate();
    byId('update-check').click();
    await updater.checkForUpdates(false);
    expect(bridge.updater.downloadAndInstall).toHaveBeenCalledTimes(1);
    expect(bridge.updater.check).not.toHaveBeenCalled();
    install.resolve(null);
    await first;
  });

  test('Later hides the bar and changes nothing else', async () => {
    await withUpdate();
    byId('update-later').click();
    expect(byId('update-bar').hidden).toBe(true);
    expect(text('update-status')).toBe('Version 0.3.0 is ready to install.');
  });
});
