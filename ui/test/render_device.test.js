import { describe, expect, test, vi } from 'vitest';

vi.mock('../src/bridge.js', () => ({ invoke: vi.fn(), listen: vi.fn(), getVersion: vi.fn(), opener: {} }));

const { renderDevice } = await import('../src/devices.js');

// Builds the card and reads back what the user would see.
function card(device) {
  const list = document.createElement('ul');
  list.innerHTML = renderDevice(device);
  expect(list.children).toHaveLength(1);
  const item = list.firstElementChild;
  const mirror = item.querySelector('[data-act="mirror"]');
  return {
    item,
    name: item.querySelector('.device-name').textContent,
    serial: item.querySelector('.device-serial').textContent,
    pill: item.querySelector('.state').textContent,
    pillOk: item.querySelector('.state').classList.contains('ok'),
    artOff: item.querySelector('.phone-art').classList.contains('off'),
    chips: [...item.querySelectorAll('.conn .chip')].map((chip) => `${chip.tagName.toLowerCase()}:${chip.className}:${chip.textContent}`),
    wifiButton: item.querySelector('.conn [data-act="wifi"]'),
    forget: item.querySelector('[data-act="forget"]'),
    hint: item.querySelector('.device-hint')?.textContent ?? null,
    mirror,
  };
}

describe('renderDevice', () => {
  test.each([
    {
      name: 'ready over USB',
      device: { serial: 'R58M', state: 'device', model: 'Pixel 8', wireless: false, hint: null },
      pill: 'Ready', ok: true, chips: ['span:chip active:USB', 'button:chip:Wi-Fi'], forget: false, hint: null, enabled: true,
    },
    {
      name: 'ready over Wi-Fi',
      device: { serial: '10.0.0.5:5555', state: 'device', model: 'Galaxy', wireless: true, hint: null },
      pill: 'Ready', ok: true, chips: ['span:chip active:Wi-Fi'], forget: true, hint: null, enabled: true,
    },
    {
      name: 'unauthorized over USB with a hint',
      device: { serial: 'ZY22', state: 'unauthorized', model: null, wireless: false, hint: 'Tap Allow on the phone.' },
      pill: 'Needs approval', ok: false, chips: ['span:chip active:USB'], forget: false, hint: 'Tap Allow on the phone.', enabled: false,
    },
    {
      name: 'offline over Wi-Fi',
      device: { serial: '10.0.0.7:5555', state: 'offline', model: 'Moto', wireless: true, hint: 'Reconnect it.' },
      pill: 'Offline', ok: false, chips: ['span:chip active:Wi-Fi'], forget: true, hint: 'Reconnect it.', enabled: false,
    },
    {
      name: 'a state without a label shows its word',
      device: { serial: 'emulator-5554', state: 'recovery', model: null, wireless: false, hint: '' },
      pill: 'recovery', ok: false, chips: ['span:chip active:USB'], forget: false, hint: null, enabled: false,
    },
    {
      name: 'a state named like an object property shows its word',
      device: { serial: 's', state: 'constructor', model: null, wireless: false, hint: null },
      pill: 'constructor', ok: false, chips: ['span:chip active:USB'], forget: false, hint: null, enabled: false,
    },
    {
      name: 'a state that only resembles ready is not ready',
      device: { serial: 's', state: 'Device', model: null, wireless: false, hint: null },
      pill: 'Device', ok: false, chips: ['span:chip active:USB'], forget: false, hint: null, enabled: false,
    },
  ])('$name', ({ device, pill, ok, chips, forget, hint, enabled }) => {
    const shown = card(device);
    expect(shown.name).toBe(device.model ?? device.serial);
    expect(shown.serial).toBe(device.serial);
    expect(shown.pill).toBe(pill);
    expect(shown.pillOk).toBe(ok);
    expect(shown.artOff).toBe(!ok);
    expect(shown.chips).toEqual(chips);
    expect(shown.hint).toBe(hint);
    expect(shown.forget !== null).toBe(forget);
    if (forget) {
      expect(shown.forget.dataset.serial).toBe(device.serial);
      expect(shown.forget.title).toBe('Disconnect Wi-Fi');
      expect(shown.forget.textContent).toBe('');
      expect(shown.forget.querySelector('[data-lucide="unplug"]')).not.toBeNull();
    }
    if (shown.wifiButton) {
      expect(shown.wifiButton.dataset.serial).toBe(device.serial);
      expect(shown.wifiButton.title).toBe('Switch this phone to Wi-Fi');
    }
    expect(shown.mirror.disabled).toBe(!enabled);
    expect(shown.mirror.textContent).toBe('Mirror');
    expect(shown.mirror.dataset.serial).toBe(device.serial);
    expect(shown.mirror.dataset.name).toBe(device.model ?? device.serial);
    expect(shown.mirror.dataset.wireless).toBe(String(device.wireless));
    // Each control's name says what it does to which phone.
    const name = device.model ?? device.serial;
    expect(shown.item.getAttribute('aria-label')).toBe(name);
    expect(shown.mirror.getAttribute('aria-label')).toBe(`Mirror ${name}`);
    if (shown.wifiButton) expect(shown.wifiButton.getAttribute('aria-label')).toBe(`Switch ${name} to Wi-Fi`);
    if (forget) expect(shown.forget.getAttribute('aria-label')).toBe(`Disconnect ${name} from Wi-Fi`);
    // The forget button, when present, comes before Mirror.
    expect(shown.item.querySelector('.device-actions').lastElementChild).toBe(shown.mirror);
  });

  test.each([
    { name: 'quotes', text: `a"b'c` },
    { name: 'angle brackets and ampersand', text: 'x<y>&z' },
    { name: 'an attribute break-out', text: `" onmouseover="alert(1)` },
    { name: 'an element injection', text: '<img src=x onerror=alert(1)><script>alert(2)</script>' },
    { name: 'a reference that must stay literal', text: '&amp;&#60;' },
  ])('hostile serial, model and hint with $name show literally', ({ text }) => {
    const device = { serial: text, state: 'device', model: `M${text}`, wireless: true, hint: `H${text}` };
    const shown = card(device);
    expect(shown.item.querySelector('img, script, [onerror], [onmouseover]')).toBeNull();
    expect(shown.name).toBe(`M${text}`);
    expect(shown.serial).toBe(text);
    expect(shown.hint).toBe(`H${text}`);
    expect(shown.forget.dataset.serial).toBe(text);
    expect(shown.mirror.dataset.serial).toBe(text);
    expect(shown.mirror.dataset.name).toBe(`M${text}`);
    expect(shown.mirror.getAttribute('aria-label')).toBe(`Mirror M${text}`);
    expect(shown.forget.getAttribute('aria-label')).toBe(`Disconnect M${text} from Wi-Fi`);
  });

  test('a hostile state word shows literally in the pill', () => {
    const shown = card({ serial: 's', state: '<i>x</i>&', model: null, wireless: false, hint: null });
    expect(shown.pill).toBe('<i>x</i>&');
  });

  test('cards of a list follow each other with nothing between them', () => {
    const a = { serial: 'a', state: 'device', model: null, wireless: false, hint: null };
    const b = { serial: 'b', state: 'offline', model: null, wireless: false, hint: null };
    const html = [a, b].map(renderDevice).join('');
    expect(html).toBe(renderDevice(a) + renderDevice(b));
    expect(html.startsWith('<li')).toBe(true);
    expect(html.endsWith('</li>')).toBe(true);
  });
});
