// Semantic-version precedence and the release manifest.

#include "update/manifest.hpp"

#include <gtest/gtest.h>

namespace {

using update::SemanticVersion;

// Parses a version that must be valid. On failure it records a non-fatal failure and answers a
// default SemanticVersion, so the comparison that uses it still runs.
SemanticVersion version(const char* text)
{
    auto parsed = SemanticVersion::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(SemanticVersion{});
}

TEST(SemanticVersion, OrdersBySemanticVersionPrecedence)
{
    // Each is lower than the next.
    const char* ascending[] = {"0.2.0", "0.2.1-alpha", "0.2.1-alpha.1", "0.2.1-alpha.beta", "0.2.1-beta",
                               "0.2.1-beta.2", "0.2.1-beta.11", "0.2.1-rc.1", "0.2.1", "0.2.2", "0.2.10", "0.10.0",
                               "1.0.0", "10.0.0"};
    // Compares only neighbours; stopping at i + 1 < size keeps i + 1 inside the array. The list
    // shows the rules. Numbers compare by value, so 0.2.10 is above 0.2.2 and beta.11 is above
    // beta.2. A pre-release is below its release. A longer identifier list ranks above its own
    // prefix, as alpha does against alpha.1.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
        EXPECT_LT(version(ascending[i]), version(ascending[i + 1]));
    }
    // Build metadata after '+' takes no part in precedence, so these two versions compare equal.
    EXPECT_EQ(version("0.2.1+build.5"), version("0.2.1"));
}

TEST(SemanticVersion, RefusesWhatIsNotOne)
{
    // Refused forms include: two or four numbers, a leading 'v', leading zeros in a number or a
    // numeric pre-release part, empty pre-release or build parts, a '_' character, a minus sign,
    // and a major number too large to hold.
    for (const char* text : {"", "0.2", "0.2.1.0", "v0.2.1", "01.2.1", "0.2.1-", "0.2.1-01", "0.2.1-a..b", "0.2.x",
                             "-1.2.3", "0.2.1-a_b", "99999999999999999999999.0.0", "0.3.0+", "0.3.0+!!bad",
                             "0.3.0+a..b", "0.3.0-rc.1+"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(SemanticVersion::parse(text));
    }
}

// Splices `platforms_json` into a manifest as raw JSON, next to the version, the notes "n" and a
// fixed publication date.
std::string manifest(const std::string& version, const std::string& platforms_json)
{
    return R"({"version":")" + version + R"(","notes":"n","pub_date":"2026-12-14T10:00:00Z","platforms":)" +
           platforms_json + "}";
}

TEST(ReleaseManifest, AnnouncesOnlyNewerVersionsForThisPlatform)
{
    // The only package is for linux-x86_64, the platform every row asks for.
    const std::string package = R"({"linux-x86_64":{"url":"https://u.example/p.gz","signature":"s"}})";
    struct Case {
        const char* name;
        std::string text;
        bool update;
    } cases[] = {
        {"newer", manifest("0.3.0", package), true},
        {"newer patch", manifest("0.2.2", package), true},
        {"the same", manifest("0.2.1", package), false},
        {"older", manifest("0.1.9", package), false},
        {"a pre-release of the running version", manifest("0.2.1-rc.1", package), false},
        {"the same, no package needed", manifest("0.2.1", "{}"), false},
    };
    // The running version is 0.2.1 in every row. read_manifest answers an error, an empty optional
    // (no update), or the announced update.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto update = update::read_manifest(row.text, version("0.2.1"), "linux-x86_64");
        ASSERT_TRUE(update) << update.error().text;
        // 0.2.1-rc.1 is below 0.2.1, so it announces nothing. With the same version, an empty
        // platforms object is accepted, because no package is needed.
        ASSERT_EQ(update->has_value(), row.update);
        if (row.update) {
            // url and signature come from this platform's entry; notes and date come from the top
            // level of the manifest.
            EXPECT_EQ((*update)->url, "https://u.example/p.gz");
            EXPECT_EQ((*update)->signature, "s");
            EXPECT_EQ((*update)->notes, "n");
            EXPECT_EQ((*update)->date, "2026-12-14T10:00:00Z");
        }
    }
}

// Errors are compared by prefix, because the JSON reader's own words follow the first part of some
// of them.
TEST(ReleaseManifest, ExplainsWhatIsWrongWithIt)
{
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"not JSON", "<html>", "the release manifest could not be read: "},
        {"not an object", "[1]", "the release manifest could not be read: invalid type: sequence, expected a map"},
        {"no version", R"({"platforms":{}})", "the release manifest could not be read: missing field `version`"},
        {"a number as version", R"({"version":3})", "the release manifest could not be read: version: invalid type: integer `3`, expected a string"},
        {"a bad version", R"({"version":"soon"})", "the release manifest announces an invalid version `soon`"},
        {"a long bad version, cut", R"({"version":")" + std::string(10000, '9') + R"(x"})",
         "the release manifest announces an invalid version `" + std::string(64, '9') + "…`"},
        {"no platforms", R"({"version":"1.0.0"})", "the release manifest has no package for linux-x86_64"},
        {"another platform only", manifest("1.0.0", R"({"linux-aarch64":{"url":"u","signature":"s"}})"),
         "the release manifest has no package for linux-x86_64"},
        {"no signature", manifest("1.0.0", R"({"linux-x86_64":{"url":"u"}})"),
         "the release manifest could not be read: missing field `signature`"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto update = update::read_manifest(row.text, version("0.2.1"), "linux-x86_64");
        ASSERT_FALSE(update);
        // The "not JSON" row fixes only the lead-in, since the parser's explanation follows it.
        EXPECT_TRUE(update.error().text.starts_with(row.error)) << update.error().text;
        // Every message stays within 200 bytes. A version of 10001 characters is quoted as its
        // first 64 characters and an ellipsis.
        EXPECT_LE(update.error().text.size(), 200u);
    }
}

}  // namespace
