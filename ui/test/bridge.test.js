import { beforeEach, expect, test, vi } from 'vitest';
import { Channel, invoke } from '../src/bridge.js';

class ShellChannel {
  toJSON() { return '__CHANNEL__:1'; }
}

beforeEach(() => {
  window.__VELACAST_INTERNALS__ = { invoke: vi.fn(() => Promise.resolve(null)), Channel: ShellChannel };
});

test('a channel among the arguments goes as the shell channel it wraps, so the shell opens it', async () => {
  const channel = new Channel(() => {});
  await invoke('start_session', { serial: 'R58M', onVideo: channel });
  const [[cmd, args]] = window.__VELACAST_INTERNALS__.invoke.mock.calls;
  expect(cmd).toBe('start_session');
  expect(args.serial).toBe('R58M');
  expect(args.onVideo).toBe(channel.inner);
  expect(args.onVideo).toBeInstanceOf(ShellChannel);
});

test.each([
  ['raw bytes', new Uint8Array([1, 2])],
  ['plain arguments', { serial: 'R58M' }],
])('%s pass unchanged', async (_name, args) => {
  await invoke('cmd', args);
  expect(window.__VELACAST_INTERNALS__.invoke.mock.calls[0][1]).toBe(args);
});
