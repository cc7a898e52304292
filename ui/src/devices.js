// The Devices page: the polled list of phones with their cards, and the Wireless Connection form.
import { invoke } from './bridge.js';
import { revealBanner, showBanner } from './banner.js';
import { escapeHtml } from './html.js';
import { renderIcons } from './icons.js';
import { rememberFocus, rewriteKeepingFocus } from './list_focus.js';

// The markup last written into the list, or null when the next refresh must rewrite the list whatever
// its markup (at start and after a forced refresh).
export let lastDevicesHtml = null;

// Where keyboard focus was when a card's action began, for the rewrite of the list that follows it: the
// pressed button may lose focus before then (a disabled button does). Null when no action is pending.
let focusBeforeAction = null;

// Makes the next refresh that gets an answer rewrite the list.
export function forgetDevicesHtml() {
  lastDevicesHtml = null;
}

export const STATE_LABELS = Object.freeze({
  device: 'Ready',
  unauthorized: 'Needs approval',
  offline: 'Offline',
});

function stateLabel(state) {
  return Object.hasOwn(STATE_LABELS, state) ? STATE_LABELS[state] : state;
}

// Each control's name says what it does to which phone, since a listener hears "Mirror" on every card.
function connectionRow(device, ready, name) {
  const serial = escapeHtml(device.serial);
  if (device.wireless) return '<span class="chip active"><i data-lucide="wifi"></i>Wi-Fi</span>';
  const usb = '<span class="chip active"><i data-lucide="usb"></i>USB</span>';
  if (!ready) return usb;
  return `${usb}<button type="button" class="chip" data-act="wifi" data-serial="${serial}" `
    + `title="Switch this phone to Wi-Fi" aria-label="Switch ${escapeHtml(name)} to Wi-Fi">`
    + '<i data-lucide="wifi"></i>Wi-Fi</button>';
}

function actions(device, ready, name) {
  const serial = escapeHtml(device.serial);
  const forget = device.wireless
    ? `<button type="button" class="btn quiet forget" data-act="forget" data-serial="${serial}" `
      + `title="Disconnect Wi-Fi" aria-label="Disconnect ${escapeHtml(name)} from Wi-Fi">`
      + '<i data-lucide="unplug"></i></button>'
    : '';
  return `${forget}<button type="button" class="btn primary mirror" data-act="mirror" data-serial="${serial}" `
    + `data-name="${escapeHtml(name)}" data-wireless="${device.wireless ? 'true' : 'false'}" `
    + `aria-label="Mirror ${escapeHtml(name)}"${ready ? '' : ' disabled'}>`
    + '<i data-lucide="play"></i>Mirror</button>';
}

// The card of one `DeviceInfo` ({ serial, state, model, wireless, hint }). Every text from the phone
// link is escaped, also inside attribute values.
export function renderDevice(device) {
  const ready = device.state === 'device';
  const name = device.model ?? device.serial;
  const hint = device.hint ? `<div class="device-hint">${escapeHtml(device.hint)}</div>` : '';
  // The card is named by its phone alone: read from its contents, this WebKit runs the pills together.
  return `<li class="device" aria-label="${escapeHtml(name)}">`
    + `<div class="phone-art${ready ? '' : ' off'}"><div class="phone-screen"></div></div>`
    + '<div class="device-info">'
    + `<div class="device-name">${escapeHtml(name)}</div>`
    + `<div class="device-serial">${escapeHtml(device.serial)}</div>`
    + '<div class="device-tags">'
    + `<span class="state${ready ? ' ok' : ''}">${escapeHtml(stateLabel(device.state))}</span>`
    + `<span class="conn">${connectionRow(device, ready, name)}</span>`
    + '</div>'
    + hint
    + '</div>'
    + `<div class="device-actions">${actions(device, ready, name)}</div>`
    + '</li>';
}

function devicesPageShows() {
  const page = document.querySelector('section.page[data-page="devices"]');
  return !document.getElementById('shell').hidden && !page.hidden;
}

// Whether a `list_devices` call is on its way, and whether a refresh was asked for meanwhile. No poll
// starts while one is in flight: with a hung adb every tick would otherwise add one more blocked call
// on the native side. A refresh asked for meanwhile (Refresh, the Devices page shown, after a card's
// action) runs once the call in flight has answered; a timer tick meanwhile is dropped.
let polling = false;
let refreshAgain = false;

// One poll of the device list. It asks nothing while the Devices page is off screen, and it touches
// the list only when the markup changed, so an unchanged poll keeps hover and focus on the cards.
export async function refreshDevices() {
  if (!devicesPageShows()) return;
  if (polling) {
    refreshAgain = true;
    return;
  }
  polling = true;
  try {
    await applyDeviceList();
  } finally {
    polling = false;
  }
  if (refreshAgain) {
    refreshAgain = false;
    refreshDevices();
  }
}

// The timer's poll: skipped while a call is in flight.
export function pollDevices() {
  if (!polling) refreshDevices();
}

async function applyDeviceList() {
  let devices;
  try {
    devices = await invoke('list_devices');
  } catch (error) {
    showBanner(String(error));
    return;
  }
  document.getElementById('starting').hidden = true;
  document.getElementById('doctor').hidden = devices.length !== 0;
  const html = devices.map(renderDevice).join('');
  if (lastDevicesHtml !== null && html === lastDevicesHtml) return;
  const list = document.getElementById('devices');
  rewriteKeepingFocus(list, () => {
    list.innerHTML = html;
    renderIcons();
  }, focusBeforeAction);
  focusBeforeAction = null;
  lastDevicesHtml = html;
}

async function switchToWifi(button, serial) {
  button.disabled = true;
  button.textContent = 'Switching…';
  try {
    const address = await invoke('enable_wireless', { serial });
    showBanner(`Connected over Wi-Fi at ${address}. You can unplug the cable now.`, 'info');
  } catch (error) {
    showBanner(String(error));
  }
  revealBanner();
  forgetDevicesHtml();
  refreshDevices();
}

async function forgetWifi(serial) {
  try {
    await invoke('disconnect_wireless', { address: serial });
  } catch (error) {
    showBanner(String(error));
    revealBanner();
  }
  refreshDevices();
}

// What a card's Mirror button starts, given by the page: (serial, name, wireless).
let startMirroring = () => {};

function onListClick(event) {
  const button = event.target.closest('button');
  if (!button) return;
  const serial = button.dataset.serial;
  if (button.contains(document.activeElement)) focusBeforeAction = rememberFocus(event.currentTarget, button);
  switch (button.dataset.act) {
    case 'mirror':
      startMirroring(serial, button.dataset.name ?? serial, button.dataset.wireless === 'true');
      break;
    case 'wifi':
      switchToWifi(button, serial);
      break;
    case 'forget':
      forgetWifi(serial);
      break;
  }
}

async function connectByAddress(event) {
  event.preventDefault();
  const field = document.getElementById('wifi-addr');
  const address = field.value.trim();
  if (!address) return;
  try {
    const used = await invoke('connect_wireless', { address });
    showBanner(`Connected to ${used}.`, 'info');
    field.value = '';
  } catch (error) {
    showBanner(String(error));
  }
  revealBanner();
  refreshDevices();
}

// Wires the page's controls; `startMirror` is what a card's Mirror button runs.
export function initDevicesPage({ startMirror }) {
  startMirroring = startMirror;
  document.getElementById('refresh').addEventListener('click', () => {
    forgetDevicesHtml();
    refreshDevices();
  });
  document.getElementById('banner-close').addEventListener('click', () => showBanner(null));
  document.getElementById('devices').addEventListener('click', onListClick);
  document.getElementById('wifi-form').addEventListener('submit', connectByAddress);
}
