/*
 * Checks how Annex B byte streams are cut into NAL units at three- and four-byte start codes, and
 * how the first SPS and PPS are taken from a codec configuration. A configuration without usable
 * sets is refused with one fixed error text.
 */
#include "golden.hpp"
#include "recorder/annexb.hpp"

#include <gtest/gtest.h>

namespace recorder {
namespace {

using recorder_test::golden;
using Bytes = std::vector<std::uint8_t>;

// Copies each unit returned by split_annexb_nals into its own Bytes, so a whole result can be
// compared with EXPECT_EQ against a row's expected units.
std::vector<Bytes> split(const Bytes& buffer)
{
    std::vector<Bytes> units;
    for (auto unit : split_annexb_nals(buffer)) units.emplace_back(unit.begin(), unit.end());
    return units;
}

TEST(SplitAnnexbNals, CutsAtStartCodes)
{
    struct Row {
        const char* name;
        Bytes input;
        std::vector<Bytes> units;
    } rows[] = {
        {"empty", {}, {}},
        {"shorter than a start code", golden("0000"), {golden("0000")}},
        {"no start code is one unit", golden("65 aa bb"), {golden("65 aa bb")}},
        {"three-byte start codes", golden("000001 67 aa 000001 68 bb"), {golden("67 aa"), golden("68 bb")}},
        {"four-byte start codes trim the zero before the next", golden("00000001 67 aa 00000001 68 bb"),
         {golden("67 aa"), golden("68 bb")}},
        {"trailing zeros of a middle unit are removed", golden("000001 65 aa 0000 000001 41"),
         {golden("65 aa"), golden("41")}},
        {"the last unit keeps its trailing zeros", golden("000001 65 aa 0000"), {golden("65 aa 0000")}},
        {"bytes before the first start code are dropped", golden("ff ee 000001 65"), {golden("65")}},
        {"empty units are dropped", golden("000001 000001 65"), {golden("65")}},
        {"a start code at the very end opens nothing", golden("000001 65 000001"), {golden("65")}},
    };
    // Every row runs inside one test, so SCOPED_TRACE names the row that a failure belongs to.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(split(row.input), row.units);
    }
}

TEST(ExtractParameterSets, TakesTheFirstSpsAndPps)
{
    // The configuration holds two SPS and two PPS units. The later pair (67 11223344 and 68 99)
    // must be ignored, because only the first of each kind is taken.
    auto sets = extract_parameter_sets(golden("00000001 6742c01e ff 00000001 68ce3c80 000001 67 11223344 000001 68 99"));
    ASSERT_TRUE(sets);
    EXPECT_EQ(sets->sps, golden("6742c01e ff"));  // without the zero before the next start code
    EXPECT_EQ(sets->pps, golden("68ce3c80"));
}

TEST(ExtractParameterSets, RefusesConfigurationsWithoutUsableSets)
{
    struct Row {
        const char* name;
        Bytes config;
    } rows[] = {
        {"empty", {}},
        {"no PPS", golden("000001 6742c01e")},
        {"no SPS", golden("000001 68ce3c80")},
        {"SPS of 3 bytes", golden("000001 6742c0 000001 68ce")},
        {"no start code: one unit", golden("6742c01e 68ce3c80")},
    };
    // The 3-byte SPS row shows that a present but too short SPS counts as missing. Each row fails
    // with the same text, so the error does not say which set was wrong.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto sets = extract_parameter_sets(row.config);
        ASSERT_FALSE(sets);
        EXPECT_EQ(sets.error().text, "the video stream has no SPS/PPS");
    }
}

}  // namespace
}  // namespace recorder
