/*
 * Checks that open_url refuses each URL whose scheme is outside the allowed set, or that has no
 * scheme, with an error naming the scheme. It also checks that reveal_in_file_manager refuses a
 * path that does not exist.
 */
#include "shell/opener.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Opener, OpensOnlyUrlsOfAllowedSchemes)
{
    // None of the cases' schemes is in this set; the "FILE" row shows that an upper-case scheme is
    // refused too and is named in lower case.
    const std::set<std::string> allowed = {"mailto", "tel", "http", "https"};
    struct Case {
        const char* url;
        const char* error;
    } cases[] = {
        {"file:///etc/passwd", "Opening file URLs is not allowed"},
        {"javascript:alert(1)", "Opening javascript URLs is not allowed"},
        {"velacast://localhost/index.html", "Opening velacast URLs is not allowed"},
        {"FILE:///etc/passwd", "Opening file URLs is not allowed"},
        {"no scheme at all", "Not a URL: no scheme at all"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.url);
        auto opened = shell::open_url(row.url, allowed);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().text, row.error);
    }
}

TEST(Opener, RevealRefusesWhatDoesNotExist)
{
    auto shown = shell::reveal_in_file_manager("/no/such/file/anywhere");
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().text, "No such file or folder: /no/such/file/anywhere");
}

}  // namespace
