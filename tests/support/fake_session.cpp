/*
 * Builds a session record without a phone for tests. A sleeping child process stands in for the
 * server, and the video connection is a socket pair whose phone end is returned. The control
 * connection is the given socket, a fresh socket pair, or absent. The returned struct and the
 * session share one recording app link, so tests can see what the session emits.
 */
#include "support/fake_session.hpp"

#include "support/sockets.hpp"

#include <cstdio>
#include <cstdlib>

namespace test_support {

FakeSession make_fake_session(FakeSessionOptions options)
{
    // If the child cannot start, the run aborts after printing why; callers never get an error
    // value.
    auto server = ChildProcess::spawn({"/bin/sleep", {"600"}});
    if (!server) {
        std::fprintf(stderr, "starting the stand-in server: %s\n", server.error().text.c_str());
        std::abort();
    }
    FakeSession fake;
    fake.app = std::make_shared<RecordingAppLink>();
    auto [video, phone_video] = socket_pair();
    fake.phone_video = std::move(phone_video);
    std::unique_ptr<session::ControlConnection> control;
    // A given control socket wins over options.control. With neither, the session has no control
    // connection and phone_control stays empty.
    if (options.control_socket) {
        control = std::make_unique<session::ControlConnection>(std::move(options.control_socket));
    } else if (options.control) {
        auto [ours, phone] = socket_pair();
        control = std::make_unique<session::ControlConnection>(std::move(ours));
        fake.phone_control = std::move(phone);
    }
    fake.session = std::make_shared<session::Session>(session::Session{
        .control_socket = std::move(control),
        .video_socket = std::move(video),
        .muted = std::make_shared<audio::MuteFlag>(false),
        .recorder = std::make_shared<recorder::Recorder>(),
        .app_handle = fake.app,
        .server_process = session::ServerProcess(std::move(*server)),
        .serial = std::move(options.serial),
        .forward_port = 0,
    });
    return fake;
}

}  // namespace test_support
