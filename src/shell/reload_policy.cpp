#include "shell/reload_policy.hpp"

#include <array>

namespace shell {

namespace {

// The pause after the n-th death within the span (index n - 1): twice at once, then longer each time.
constexpr std::array<std::chrono::milliseconds, ReloadPolicy::max_deaths - 1> pauses{
    std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::chrono::seconds(2), std::chrono::seconds(4)};

}  // namespace

std::optional<std::chrono::milliseconds> ReloadPolicy::death(Clock::time_point now)
{
    while (!m_deaths.empty() && now - m_deaths.front() >= span) m_deaths.pop_front();
    m_deaths.push_back(now);
    if (m_deaths.size() >= max_deaths) return std::nullopt;
    return pauses[m_deaths.size() - 1];
}

}  // namespace shell
