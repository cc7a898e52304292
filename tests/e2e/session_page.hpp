#pragma once
// What an end-to-end test needs to start sessions from the page: the start of its scripts. The fake adb
// for it is e2e::serving_scenario() (fake_phone.hpp).

namespace e2e {

// ipc (the bridge), sleep(ms), until(test, what, ms) and the page's default options: no limits, 8 Mb/s,
// control and audio on.
inline constexpr const char* session_page_prelude = R"(
const ipc = window.__VELACAST_INTERNALS__;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (test, what, ms = 10000) => {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(20);
  }
};
const options = { maxSize: 0, bitRate: 8000000, maxFps: 0, stayAwake: false, control: true,
                  showTouches: false, powerOffOnClose: false, audio: true, audioDup: false };
)";

}  // namespace e2e
