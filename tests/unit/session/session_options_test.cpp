/*
 * Tests read_session_options, which turns parsed JSON into SessionOptions, and server_arguments,
 * which builds the adb command line that launches the mirroring server. The reader takes an object
 * keyed by name or a positional array, requires the first four fields, defaults the other five,
 * and answers exact error texts. The command-line builder appends only the settings that differ
 * from the server's own defaults, after a fixed prefix.
 */
#include "session/session_options.hpp"

#include <gtest/gtest.h>

namespace {

using session::SessionOptions;

// Every test input is well-formed JSON, so only the options reader can fail.
json::Value parse(const char* text) { return json::parse(text).value(); }

TEST(SessionOptions, ReadsObjectAndArrayFormsWithDefaults)
{
    struct Case {
        const char* name;
        const char* json;
        // Field order: max_size, bit_rate, max_fps, stay_awake, control, show_touches,
        // power_off_on_close, audio, audio_dup. The same order is used for the positional array
        // form.
        SessionOptions expected;
    };
    // Defaults shown by these rows are control on, show_touches off, power_off_on_close off, audio
    // on and audio_dup off. An unknown key such as "x" is ignored, and 4294967295 is the largest
    // value a u32 field accepts.
    const Case cases[] = {
        {"object with only the required keys", R"({"maxSize":0,"bitRate":8000000,"maxFps":0,"stayAwake":false,"x":1})",
         {0, 8'000'000, 0, false, true, false, false, true, false}},
        {"object with every key", R"({"maxSize":1920,"bitRate":1,"maxFps":60,"stayAwake":true,"control":false,
          "showTouches":true,"powerOffOnClose":true,"audio":false,"audioDup":true})",
         {1920, 1, 60, true, false, true, true, false, true}},
        {"array of 4 takes the defaults", "[1,2,3,true]", {1, 2, 3, true, true, false, false, true, false}},
        {"array of 9", "[4294967295,2,3,false,false,true,true,false,true]",
         {4294967295u, 2, 3, false, false, true, true, false, true}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        auto options = session::read_session_options(parse(row.json));
        ASSERT_TRUE(options) << options.error().text;
        const SessionOptions& e = row.expected;
        // The nine fields are compared as tuples in a single expectation.
        EXPECT_EQ(std::tie(options->max_size, options->bit_rate, options->max_fps, options->stay_awake, options->control,
                           options->show_touches, options->power_off_on_close, options->audio, options->audio_dup),
                  std::tie(e.max_size, e.bit_rate, e.max_fps, e.stay_awake, e.control, e.show_touches,
                           e.power_off_on_close, e.audio, e.audio_dup));
    }
}

TEST(SessionOptions, RefusesBadValuesWithTheReadersText)
{
    struct Case {
        const char* name;
        const char* json;
        const char* error;
    };
    // Rows and their rules: missing keys are reported in field order, so bitRate comes before the
    // absent stayAwake even though JSON gave maxFps first. null is a type error, not an absent
    // key. 4294967296 is one past the u32 range. A bad value is reported before any missing key.
    // An array needs at least 4 and at most 9 elements, and a bad element is reported before the
    // length.
    const Case cases[] = {
        {"first missing required key in table order", R"({"maxFps":0,"maxSize":0})", "missing field `bitRate`"},
        {"null for an optional flag is not absent", R"({"maxSize":0,"bitRate":0,"maxFps":0,"stayAwake":true,"control":null})",
         "invalid type: null, expected a boolean"},
        {"negative number", R"({"maxSize":-1})", "invalid value: integer `-1`, expected u32"},
        {"too large", R"({"bitRate":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {"fraction", R"({"maxFps":1.5})", "invalid type: floating point `1.5`, expected u32"},
        {"a bad value wins over a missing key", R"({"stayAwake":1})", "invalid type: integer `1`, expected a boolean"},
        {"array of 3", "[0,0,0]", "invalid length 3, expected struct SessionOptions with 9 elements"},
        {"array of 10", "[0,0,0,true,true,false,false,true,false,1]", "invalid length 10, expected fewer elements in array"},
        {"a bad element is reported before the length", R"([0,"x"])", "invalid type: string \"x\", expected u32"},
        {"null", "null", "invalid type: null, expected struct SessionOptions"},
        {"string", R"("fast")", "invalid type: string \"fast\", expected struct SessionOptions"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        auto options = session::read_session_options(parse(row.json));
        ASSERT_FALSE(options);
        EXPECT_EQ(options.error().text, row.error);
    }
}

TEST(SessionOptions, ServerCommandLineHasExactlyTheOptionsThatDifferFromTheServersDefaults)
{
    // The fixed prefix: serial, a shell that runs the server jar from the phone's temporary
    // directory, then the version, scid, log level and forward tunnel. The tail follows these 11
    // arguments.
    const std::vector<std::string> fixed = {"-s", "SER", "shell", "CLASSPATH=/data/local/tmp/velacast-server-5.0.1.jar",
                                            "app_process", "/", "com.genymobile.scrcpy.Server", "5.0.1",
                                            "scid=0badcafe", "log_level=info", "tunnel_forward=true"};
    struct Case {
        const char* name;
        SessionOptions options;
        std::vector<std::string> tail;
    };
    // audio_codec=raw is always present while audio is on, even in the defaults row. show_touches
    // is dropped when control is off, and audio_dup is dropped when audio is off. 8,000,000 is the
    // server's bit rate, so only 8,000,001 is emitted. The tail order is fixed, as the
    // "everything" row shows.
    const Case cases[] = {
        {"defaults", {0, 8'000'000, 0, false, true, false, false, true, false}, {"audio_codec=raw"}},
        {"show touches needs control", {0, 8'000'000, 0, false, false, true, false, true, false},
         {"control=false", "audio_codec=raw"}},
        {"audio duplication needs audio", {0, 8'000'000, 0, false, true, false, false, false, true}, {"audio=false"}},
        {"everything", {1024, 8'000'001, 30, true, true, true, true, true, true},
         {"audio_codec=raw", "audio_dup=true", "max_size=1024", "video_bit_rate=8000001", "max_fps=30",
          "stay_awake=true", "show_touches=true", "power_off_on_close=true"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        auto expected = fixed;
        // The expected line is the prefix followed by the row's tail.
        expected.insert(expected.end(), row.tail.begin(), row.tail.end());
        EXPECT_EQ(session::server_arguments("SER", "0badcafe", row.options), expected);
    }
}

}  // namespace
