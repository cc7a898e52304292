#pragma once
// When a window loads its page again after the page's process died. A page that dies at every load (a
// broken graphics driver or web-process extension, a memory limit it always reaches) would otherwise be
// loaded again for ever: measured, 177 deaths in 35 s at about a core, with a blank window. So the first
// deaths are answered at once, later ones after longer and longer pauses, and once the page has died
// `max_deaths` times within `span` it is not loaded again. A page that dies now and then, with more than
// a minute between its fifth-last death and this one, is always loaded again.
//
// Plain data; the window that owns it uses it on the main thread.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

namespace shell {

class ReloadPolicy {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::seconds span{60};
    static constexpr std::size_t max_deaths = 5;

    // The page died at `now` (never earlier than the last death). Answers the pause before the page is
    // loaded again, or none when it is not to be loaded again.
    std::optional<std::chrono::milliseconds> death(Clock::time_point now);

    // How many deaths lie within `span` before the last one, that one included.
    std::size_t recent_deaths() const { return m_deaths.size(); }

private:
    std::deque<Clock::time_point> m_deaths;  // within `span` before the last death, oldest first
};

}  // namespace shell
