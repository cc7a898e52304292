/*
 * Drives ReloadPolicy with one page's deaths at given seconds from one start and compares the
 * pause it returns for each: none for the first two deaths within a minute, 2 s for the third, 4 s
 * for the fourth, and no reload at the fifth.
 */
#include "shell/reload_policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Pause = std::optional<std::chrono::milliseconds>;
constexpr Pause never = std::nullopt;

// Deaths of one page, seconds after its first load, and the pause that each one answers.
TEST(ReloadPolicy, LoadsAgainAtOnceThenAfterLongerPausesAndStopsAtTheFifthDeathInAMinute)
{
    struct Row {
        const char* name;
        std::vector<double> deaths_s;
        std::vector<Pause> pauses;
    } rows[] = {
        {"a page that dies at every load", {0, 0.2, 0.4, 2.6, 6.8}, {0ms, 0ms, 2s, 4s, never}},
        {"the fifth death just within the minute", {0, 10, 20, 30, 59.9}, {0ms, 0ms, 2s, 4s, never}},
        {"deaths a minute apart are each the first", {0, 60, 120, 180, 240, 300}, {0ms, 0ms, 0ms, 0ms, 0ms, 0ms}},
        {"older deaths leave the count", {0, 1, 2, 61.5, 62, 70}, {0ms, 0ms, 2s, 0ms, 0ms, 2s}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        shell::ReloadPolicy policy;
        const auto start = shell::ReloadPolicy::Clock::now();
        std::vector<Pause> pauses;
        // The "older deaths leave the count" row shows a death exactly 60 s old no longer counts:
        // at 62 s the death at 2 s is out, leaving two deaths and a pause of 0 ms.
        for (double at : row.deaths_s)
            pauses.push_back(policy.death(start + std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(at))));
        EXPECT_EQ(pauses, row.pauses);
    }
}

}  // namespace
