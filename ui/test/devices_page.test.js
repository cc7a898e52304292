import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { loadDocument } from './document.js';

const bridge = vi.hoisted(() => ({
  invoke: vi.fn(),
  listen: vi.fn(() => Promise.resolve(() => {})),
  getVersion: vi.fn(() => Promise.resolve('0.2.1')),
  opener: { revealItemInDir: vi.fn(() => Promise.resolve()) },
}));
const mirror = vi.hoisted(() => ({
  startMirror: vi.fn(),
  initToolbar: vi.fn(),
  fitCanvas: vi.fn(),
  onSessionEnded: vi.fn(),
  onRecordingStopped: vi.fn(),
  onAudioStatus: vi.fn(),
}));
vi.mock('../src/bridge.js', () => bridge);
vi.mock('../src/mirror.js', () => mirror);

const PIXEL = { serial: 'R58M', state: 'device', model: 'Pixel 8', wireless: false, hint: null };
const GALAXY = { serial: '10.0.0.5:5555', state: 'device', model: 'Galaxy', wireless: true, hint: null };

// Answers for `list_devices` in order; once they run out the last one repeats. An answer that is an
// Error instance is a rejection with its message as the error text.
let listAnswers;
let handlers;

function answerCommands(others = {}) {
  handlers = others;
  bridge.invoke.mockImplementation((cmd, args) => {
    if (cmd === 'list_devices') {
      const answer = listAnswers.length > 1 ? listAnswers.shift() : listAnswers[0];
      return answer instanceof Error ? Promise.reject(answer.message) : Promise.resolve(structuredClone(answer));
    }
    if (handlers[cmd]) return handlers[cmd](args);
    return Promise.resolve(null);
  });
}

const listCalls = () => bridge.invoke.mock.calls.filter(([cmd]) => cmd === 'list_devices').length;
const byId = (id) => document.getElementById(id);
const cards = () => [...byId('devices').children];

let page;
let views;

async function startPage() {
  vi.resetModules();
  loadDocument();
  page = await import('../src/page.js');
  views = await import('../src/views.js');
  page.initPage();
  await vi.advanceTimersByTimeAsync(0);
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.clearAllMocks();
  localStorage.clear();
  globalThis.ResizeObserver = class { observe() {} };
  listAnswers = [[PIXEL]];
  answerCommands();
});

afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});

describe('initPage', () => {
  test('wires the mirror and subscribes to the three events in order', async () => {
    await startPage();
    expect(mirror.initToolbar).toHaveBeenCalledOnce();
    expect(bridge.listen.mock.calls.map(([event]) => event)).toEqual(['session-ended', 'recording-stopped', 'audio-status']);
    bridge.listen.mock.calls[0][1]({ event: 'session-ended', payload: { serial: 'a', reason: 'r' } });
    expect(mirror.onSessionEnded).toHaveBeenCalledWith({ serial: 'a', reason: 'r' });
  });

  test('draws the glyphs before anything else shows', async () => {
    await startPage();
    expect(document.querySelectorAll('i[data-lucide]')).toHaveLength(0);
    expect(document.querySelector('#nav svg.lucide-smartphone')).not.toBeNull();
  });

  test('a nav button and a data-goto link show their page', async () => {
    await startPage();
    document.querySelector('#nav [data-page="about"] span').click();
    expect(document.querySelector('section[data-page="about"]').hidden).toBe(false);
    expect(document.querySelector('#nav .on').dataset.page).toBe('about');

    views.showPage('devices');
    const link = document.querySelector('[data-goto="settings"]');
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(document.querySelector('section[data-page="settings"]').hidden).toBe(false);
    expect([...document.querySelectorAll('section.page')].filter((s) => !s.hidden)).toHaveLength(1);
  });
});

describe('polling', () => {
  test('polls at once and every 2000 ms while the Devices page shows', async () => {
    await startPage();
    expect(listCalls()).toBe(1);
    await vi.advanceTimersByTimeAsync(1999);
    expect(listCalls()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(listCalls()).toBe(2);
    await vi.advanceTimersByTimeAsync(4000);
    expect(listCalls()).toBe(4);
  });

  test.each([
    { name: 'Settings page', away: () => views.showPage('settings') },
    { name: 'Shortcuts page', away: () => views.showPage('shortcuts') },
    { name: 'About page', away: () => views.showPage('about') },
    { name: 'mirror view', away: () => views.showView('mirror') },
  ])('asks nothing while the $name shows, and refreshes at once on return', async ({ away }) => {
    await startPage();
    away();
    const before = listCalls();
    await vi.advanceTimersByTimeAsync(10000);
    expect(listCalls()).toBe(before);
    views.showView('home');
    views.showPage('devices');
    expect(listCalls()).toBe(before + 1);
  });

  test('starts no poll while one is in flight; a Refresh meanwhile runs once it has answered', async () => {
    let answer;
    listAnswers = [new Promise((resolve) => { answer = resolve; }), [PIXEL, GALAXY]];
    bridge.invoke.mockImplementation((cmd) => {
      if (cmd !== 'list_devices') return Promise.resolve(null);
      const next = listAnswers.length > 1 ? listAnswers.shift() : listAnswers[0];
      return Promise.resolve(next).then(structuredClone);
    });
    await startPage();
    expect(listCalls()).toBe(1);
    await vi.advanceTimersByTimeAsync(20000);
    byId('refresh').click();
    views.showPage('devices');
    expect(listCalls()).toBe(1);
    answer([PIXEL]);
    await vi.advanceTimersByTimeAsync(0);
    expect(listCalls()).toBe(2);
    expect(cards()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(2000);
    expect(listCalls()).toBe(3);
  });

  test('the list is rewritten only when its markup changes', async () => {
    listAnswers = [[PIXEL], [PIXEL], [PIXEL, GALAXY]];
    await startPage();
    const first = cards()[0];
    await vi.advanceTimersByTimeAsync(2000);
    expect(cards()[0]).toBe(first);
    await vi.advanceTimersByTimeAsync(2000);
    expect(cards()).toHaveLength(2);
    expect(cards()[0]).not.toBe(first);
    expect(cards()[1].querySelector('svg.lucide-unplug')).not.toBeNull();
  });

  test('Refresh rewrites the list even when it did not change', async () => {
    await startPage();
    const first = cards()[0];
    byId('refresh').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(cards()[0]).not.toBe(first);
  });

  test('no phone: the search indicator goes for good and the help card shows while the list is empty', async () => {
    listAnswers = [[], [PIXEL], []];
    await startPage();
    expect(byId('starting').hidden).toBe(true);
    expect(byId('doctor').hidden).toBe(false);
    expect(cards()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(2000);
    expect(byId('doctor').hidden).toBe(true);
    expect(cards()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2000);
    expect(byId('doctor').hidden).toBe(false);
    expect(byId('starting').hidden).toBe(true);
    expect(cards()).toHaveLength(0);
  });

  test('a list error at start keeps the indicator, shows the error and retries', async () => {
    listAnswers = [new Error('adb not found'), [PIXEL]];
    await startPage();
    expect(byId('starting').hidden).toBe(false);
    expect(byId('doctor').hidden).toBe(true);
    expect(byId('banner').hidden).toBe(false);
    expect(byId('banner-text').textContent).toBe('adb not found');
    await vi.advanceTimersByTimeAsync(2000);
    expect(cards()).toHaveLength(1);
    expect(byId('starting').hidden).toBe(true);
    // A successful poll leaves the banner alone.
    expect(byId('banner').hidden).toBe(false);
  });

  test('a list error keeps the cards and shows again after the banner was closed', async () => {
    listAnswers = [[PIXEL], new Error('boom'), new Error('boom')];
    await startPage();
    await vi.advanceTimersByTimeAsync(2000);
    expect(cards()).toHaveLength(1);
    byId('banner-close').click();
    expect(byId('banner').hidden).toBe(true);
    await vi.advanceTimersByTimeAsync(2000);
    expect(byId('banner').hidden).toBe(false);
    expect(byId('banner').className).toBe('banner');
  });
});

describe('card actions', () => {
  test('Mirror starts the mirror with serial, name and transport', async () => {
    listAnswers = [[PIXEL, { ...GALAXY, model: null }]];
    await startPage();
    cards()[0].querySelector('[data-act="mirror"] svg').dispatchEvent(new MouseEvent('click', { bubbles: true }));
    cards()[1].querySelector('[data-act="mirror"]').click();
    expect(mirror.startMirror.mock.calls).toEqual([
      ['R58M', 'Pixel 8', false],
      ['10.0.0.5:5555', '10.0.0.5:5555', true],
    ]);
  });

  test.each([
    {
      name: 'success',
      answer: () => Promise.resolve('192.168.1.7:5555'),
      text: 'Connected over Wi-Fi at 192.168.1.7:5555. You can unplug the cable now.',
      className: 'banner info',
    },
    { name: 'error', answer: () => Promise.reject('no Wi-Fi address'), text: 'no Wi-Fi address', className: 'banner' },
  ])('Wi-Fi switch, $name', async ({ answer, text, className }) => {
    let settle;
    answerCommands({ enable_wireless: () => new Promise((resolve) => { settle = resolve; }).then(answer) });
    await startPage();
    const button = cards()[0].querySelector('[data-act="wifi"]');
    button.click();
    expect(button.disabled).toBe(true);
    expect(button.textContent).toBe('Switching…');
    expect(bridge.invoke).toHaveBeenCalledWith('enable_wireless', { serial: 'R58M' });
    const before = listCalls();
    settle();
    await vi.advanceTimersByTimeAsync(0);
    expect(byId('banner-text').textContent).toBe(text);
    expect(byId('banner').className).toBe(className);
    // The forced refresh redraws the card even though the list is the same.
    expect(listCalls()).toBe(before + 1);
    expect(cards()[0].querySelector('[data-act="wifi"]').disabled).toBe(false);
  });

  test.each([
    { name: 'success', answer: () => Promise.resolve(null), banner: null },
    { name: 'error', answer: () => Promise.reject('not connected'), banner: 'not connected' },
  ])('forget, $name', async ({ answer, banner }) => {
    listAnswers = [[GALAXY]];
    answerCommands({ disconnect_wireless: answer });
    await startPage();
    const before = listCalls();
    cards()[0].querySelector('[data-act="forget"]').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.invoke).toHaveBeenCalledWith('disconnect_wireless', { address: '10.0.0.5:5555' });
    expect(listCalls()).toBe(before + 1);
    expect(byId('banner').hidden).toBe(banner === null);
    if (banner) expect(byId('banner-text').textContent).toBe(banner);
  });
});

describe('Wireless Connection form', () => {
  const submit = () => byId('wifi-form').dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));

  test.each([
    { name: 'empty', value: '' },
    { name: 'only spaces', value: '   \t ' },
  ])('$name field does nothing', async ({ value }) => {
    await startPage();
    bridge.invoke.mockClear();
    byId('wifi-addr').value = value;
    expect(submit()).toBe(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.invoke).not.toHaveBeenCalled();
  });

  test.each([
    {
      name: 'success empties the field',
      answer: () => Promise.resolve('192.168.1.100:5555'),
      text: 'Connected to 192.168.1.100:5555.', className: 'banner info', field: '',
    },
    {
      name: 'error keeps the field',
      answer: () => Promise.reject('failed to connect to 192.168.1.100:5555'),
      text: 'failed to connect to 192.168.1.100:5555', className: 'banner', field: ' 192.168.1.100 ',
    },
  ])('$name', async ({ answer, text, className, field }) => {
    answerCommands({ connect_wireless: answer });
    await startPage();
    const before = listCalls();
    byId('wifi-addr').value = ' 192.168.1.100 ';
    submit();
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.invoke).toHaveBeenCalledWith('connect_wireless', { address: '192.168.1.100' });
    expect(byId('banner-text').textContent).toBe(text);
    expect(byId('banner').className).toBe(className);
    expect(byId('wifi-addr').value).toBe(field);
    expect(listCalls()).toBe(before + 1);
  });
});

describe('for keyboard and screen reader users', () => {
  test('the nav marks the shown page with aria-current', async () => {
    await startPage();
    const current = () => [...document.querySelectorAll('#nav button')].map((button) => button.getAttribute('aria-current'));
    expect(current()).toEqual(['page', 'false', 'false', 'false']);
    views.showPage('about');
    expect(current()).toEqual(['false', 'false', 'false', 'page']);
  });

  test.each([
    {
      name: 'the Wi-Fi chip keeps focus on the card while the list is rewritten around it',
      lists: [[PIXEL], [PIXEL, GALAXY]],
      press: '[data-act="wifi"][data-serial="R58M"]',
      handlers: { enable_wireless: () => Promise.resolve('10.0.0.5:5555') },
      focused: ['R58M', 'wifi'],
    },
    {
      name: 'Disconnect Wi-Fi sends focus to the card now in its place',
      lists: [[GALAXY, PIXEL], [PIXEL]],
      press: '[data-act="forget"]',
      handlers: { disconnect_wireless: () => Promise.resolve(null) },
      focused: ['R58M', 'mirror'],
    },
    {
      name: 'Disconnect Wi-Fi of the only phone sends focus to the next control after the list',
      lists: [[GALAXY], []],
      press: '[data-act="forget"]',
      handlers: { disconnect_wireless: () => Promise.resolve(null) },
      focused: [undefined, undefined],
    },
  ])('$name', async ({ lists, press, handlers, focused }) => {
    listAnswers = lists;
    answerCommands(handlers);
    await startPage();
    const button = byId('devices').querySelector(press);
    button.focus();
    button.click();
    await vi.advanceTimersByTimeAsync(0);
    const active = document.activeElement;
    expect([active.dataset.serial, active.dataset.act]).toEqual(focused);
    if (focused[0] === undefined) expect(active.dataset.mode).toBe('control');
  });

  test('a poll that rewrites the list while the user reads elsewhere takes no focus', async () => {
    listAnswers = [[PIXEL], [PIXEL, GALAXY]];
    await startPage();
    byId('wifi-addr').focus();
    await vi.advanceTimersByTimeAsync(2000);
    expect(cards()).toHaveLength(2);
    expect(document.activeElement).toBe(byId('wifi-addr'));
  });

  test.each([
    { name: 'success', answer: () => Promise.resolve('10.0.0.2:5555') },
    { name: 'error', answer: () => Promise.reject('refused') },
  ])('the Wi-Fi form brings its answer into view ($name)', async ({ answer }) => {
    answerCommands({ connect_wireless: answer });
    await startPage();
    const scrolled = vi.fn();
    byId('banner').scrollIntoView = scrolled;
    byId('wifi-addr').value = '10.0.0.2';
    byId('wifi-form').dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    await vi.advanceTimersByTimeAsync(0);
    expect(scrolled).toHaveBeenCalledWith({ block: 'nearest' });
  });

  test('a failing poll does not pull the banner into view', async () => {
    listAnswers = [new Error('adb not found')];
    await startPage();
    const scrolled = vi.fn();
    byId('banner').scrollIntoView = scrolled;
    await vi.advanceTimersByTimeAsync(4000);
    expect(scrolled).not.toHaveBeenCalled();
  });
});
