#pragma once
// A session record without a phone, for tests and benchmarks of the layers above the session: its server
// is a sleeping child process, its connections are socket pairs whose phone ends are handed out, and its
// application link records what it is sent.

#include "base/fd.hpp"
#include "session/session.hpp"
#include "support/app_doubles.hpp"

#include <memory>
#include <string>

namespace test_support {

struct FakeSession {
    std::shared_ptr<session::Session> session;
    std::shared_ptr<RecordingAppLink> app;
    Fd phone_video;    // the phone's end of the video connection
    Fd phone_control;  // the phone's end of the control connection; empty without one
};

struct FakeSessionOptions {
    std::string serial = "FAKE";
    bool control = false;  // with a control connection
    Fd control_socket;     // the program's end of the control connection to use instead of a socket pair
};

FakeSession make_fake_session(FakeSessionOptions options);

}  // namespace test_support
