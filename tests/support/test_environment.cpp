// Every test binary knows where the sources, the build and the fake phone are, also when it is run by
// hand outside ctest; variables set by the caller win.

#include <cstdlib>

namespace {

const bool environment_set = [] {
    setenv("VELACAST_SOURCE_DIR", VELACAST_SOURCE_DIR, 0);
    setenv("VELACAST_BINARY_DIR", VELACAST_BINARY_DIR, 0);
    setenv("FAKE_PHONE_DIR", VELACAST_SOURCE_DIR "/tests/fake_phone", 0);
    return true;
}();

}  // namespace
