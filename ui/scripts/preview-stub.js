// Stands in for the Velacast shell when the built page is opened in a plain browser for a look.
// Only the preview copy made by preview.sh loads it; the shipped page never does.
(() => {
  const query = new URLSearchParams(location.search);
  const DEVICES = [
    { serial: 'R58M12ABCDE', state: 'device', model: 'Pixel 8 Pro', wireless: false, hint: null },
    { serial: '192.168.1.42:5555', state: 'device', model: 'Galaxy S23', wireless: true, hint: null },
    { serial: 'ZY22XYZ', state: 'unauthorized', model: null, wireless: false,
      hint: 'Unlock the phone and tap Allow on the USB debugging prompt.' },
    { serial: 'emulator-5554', state: 'recovery', model: '<b>Odd & "quoted"</b>', wireless: false, hint: '' },
  ];
  const answers = {
    list_devices: () => {
      if (query.has('error')) return Promise.reject('adb was not found.\nInstall the Android platform-tools.');
      return Promise.resolve(query.has('empty') ? [] : DEVICES);
    },
    'plugin:app|version': () => Promise.resolve('0.2.1'),
    screenshot_dir: () => Promise.resolve('/home/user/Pictures/Velacast'),
    recording_dir: () => Promise.resolve('/home/user/Videos/Velacast'),
  };
  window.__VELACAST_INTERNALS__ = {
    invoke: (cmd) => (answers[cmd] ?? (() => Promise.resolve(null)))(),
    listen: () => Promise.resolve(() => {}),
    Channel: class { close() {} toJSON() { return {}; } },
  };
  const page = query.get('page');
  if (page) {
    addEventListener('load', () => document.querySelector(`#nav [data-page="${page}"]`).click());
  }
})();
