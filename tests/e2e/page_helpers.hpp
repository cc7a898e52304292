#pragma once
// Script put in front of the scripts that end-to-end tests run in the page: a user's clicks are
// element.click(), which dispatches a real click event, and what the user sees is read back from the
// document. `until(test, ms)` waits for `test()` to answer something true and answers it.

namespace e2e {

inline constexpr const char* page_basics = R"(
const $ = (selector) => document.querySelector(selector);
const click = (selector) => $(selector).click();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (test, ms = 10000) => {
  const end = Date.now() + ms;
  for (;;) {
    const value = test();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + test);
    await sleep(20);
  }
};
)";

// The same for the tests that say what they wait for: `until(test, what, ms)` fails naming `what`.
inline constexpr const char* page_waits = R"(
const $ = (selector) => document.querySelector(selector);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (test, what, ms = 15000) => {
  const end = Date.now() + ms;
  for (;;) {
    const value = test();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(20);
  }
};
)";

}  // namespace e2e
