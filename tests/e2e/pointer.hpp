#pragma once
// A user's click with the pointer: xdotool moves the X pointer to where a control of the page shows in
// the program's window and presses the first button there.

#include "page_helpers.hpp"
#include "program_suite.hpp"

#include <chrono>
#include <string>

namespace e2e {

// Clicks the middle of the element that `selector` finds, in the window titled `title`. Answers false
// when the element or the window cannot be found.
inline bool click_with_pointer(App& app, const Desktop& desktop, const std::string& title, const std::string& selector)
{
    auto place = app.eval(std::string(page_basics) + "const r = $('" + selector + R"(').getBoundingClientRect();
        return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];)",
                          std::chrono::seconds(10));
    if (!place.ok || !place.value.is_array()) return false;
    auto window = desktop.run({"/usr/bin/xdotool", "search", "--name", "^" + title + "$"});
    window = window.substr(0, window.find('\n'));
    if (window.empty()) return false;
    desktop.run({"/usr/bin/xdotool", "mousemove", "--window", window, std::to_string(place.value[0].get<int>()),
                 std::to_string(place.value[1].get<int>()), "click", "1"});
    return true;
}

}  // namespace e2e
