/*
 * Starts a mirroring session on one phone. start_session installs the server file if needed,
 * forwards a local port and launches the server through adb. It then opens the sockets, reads the
 * video header and builds the shared Session from duplicates of the sockets. The original sockets
 * go to detached video, audio and control threads. The cancel flag is checked between steps, and
 * after launch every failure kills the server and removes the forward before returning.
 */
#include "session/session_start.hpp"

#include "audio/sound_thread.hpp"
#include "base/net.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
#include "recorder/recorder.hpp"
#include "session/adb.hpp"
#include "session/detached_thread.hpp"
#include "session/device_msg.hpp"
#include "session/scid.hpp"
#include "session/server_log.hpp"
#include "session/session.hpp"
#include "session/session_sockets.hpp"
#include "session/video_header.hpp"
#include "session/video_stream.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>

namespace session {

namespace {

constexpr std::chrono::seconds header_timeout{10};

// The phone's `stat -c %s` output as a size: trimmed, one leading '+' allowed, decimal only.
std::optional<std::uint64_t> parse_phone_size(std::string_view text)
{
    text = trim_white_space(text);
    // from_chars does not accept a sign, so a leading '+' is stripped first: " +1234 " gives 1234,
    // while "12kB" gives nothing.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t size = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return size;
}

// Copies the server file to the phone unless the phone holds one of the same size.
Result<void> install_server(const std::string& serial, const std::filesystem::path& server_file)
{
    const std::string& path = server_file.native();
    if (!is_valid_utf8(path)) return fail("Invalid server path");
    struct stat status{};
    if (::stat(path.c_str(), &status) < 0) return fail("Mirroring server missing: " + os_error_text(errno));
    auto phone_size = run_adb(serial, {"shell", "stat", "-c", "%s", std::string(server_phone_path)});
    // A failed stat on the phone, or output that does not parse, never equals the local size, so
    // in both cases the file is pushed.
    if (phone_size && parse_phone_size(*phone_size) == static_cast<std::uint64_t>(status.st_size)) return {};
    auto pushed = run_adb(serial, {"push", path, std::string(server_phone_path)});
    if (!pushed) return fail("Could not copy the mirroring server to the phone. " + pushed.error().text);
    return {};
}

// A started server process with its forward: both are undone when a later step fails.
struct LaunchedServer {
    ChildProcess process;
    std::uint16_t port;
};

Result<LaunchedServer> launch_server(const std::string& serial, const SessionOptions& options)
{
    std::string scid = scid_text(draw_scid());
    std::uint16_t port = TRY(free_local_port());
    // The forward names the socket by the id, so each launch gets a fresh socket name; if the
    // forward fails, nothing is left to undo.
    TRY(run_adb(serial, {"forward", "tcp:" + std::to_string(port), "localabstract:scrcpy_" + scid}));
    auto command = adb_command();
    if (!command) {
        remove_forward(serial, port);
        return fail(command.error());
    }
    for (auto& argument : server_arguments(serial, scid, options)) command->args.push_back(std::move(argument));
    // Both outputs are piped so that capture_server_output can take them later.
    command->stdout_mode = Stdio::Pipe;
    command->stderr_mode = Stdio::Pipe;
    auto process = ChildProcess::spawn(*command);
    if (!process) {
        remove_forward(serial, port);
        return fail("Could not start the mirroring server: " + process.error().text);
    }
    return LaunchedServer{std::move(*process), port};
}

Result<VideoSocketHeader> receive_video_header(const Fd& video, const ServerLog& log, StartCancel& cancel)
{
    (void)set_receive_timeout(video, header_timeout);
    // The video socket is registered with cancel only while the header is being read.
    cancel.watch(video);
    auto header = read_video_header(video.get());
    cancel.unwatch();
    // A cancel takes precedence over whatever the header read returned.
    if (cancel.cancelled()) return fail(std::string(start_cancelled_text));
    if (!header) return fail(session_end_reason("The phone did not start streaming: " + header.error().text, log));
    (void)set_receive_timeout(video, std::nullopt);
    // A header that arrived but names a refused codec still fails the start, and the error carries
    // the server's error lines.
    if (codec_refused(header->codec_id))
        return fail(session_end_reason("The phone could not start its video encoder.", log));
    return header;
}

// The Session's own descriptors of the connections, which the threads will own.
struct Duplicates {
    Fd video;
    std::optional<Fd> audio;
    std::optional<Fd> control;
};

Result<Duplicates> duplicate_sockets(const SessionSockets& sockets)
{
    Duplicates copies;
    // A duplicate is made only for a connection that exists, which matches the optional fields of
    // Session.
    copies.video = TRY(duplicate(sockets.video));
    if (sockets.audio) copies.audio = TRY(duplicate(*sockets.audio));
    if (sockets.control) copies.control = TRY(duplicate(*sockets.control));
    return copies;
}

void start_threads(StartRequest& request, SessionSockets sockets, std::shared_ptr<ServerLog> log,
                   const std::shared_ptr<Session>& session)
{
    // The original sockets move into the threads; the Session keeps only the duplicates made
    // earlier.
    spawn_detached([stream = VideoStream{request.app, request.serial, std::move(sockets.video), request.on_video,
                                         std::move(log), session->recorder, session->stopping,
                                         request.on_video_id}]() mutable {
        run_video_stream(std::move(stream));
    });
    if (sockets.audio) {
        spawn_detached([app = request.app, serial = request.serial, muted = session->muted,
                        recorder = session->recorder, audio = std::move(*sockets.audio)]() mutable {
            audio::sound_thread_main(std::move(app), std::move(serial), std::move(muted), std::move(recorder),
                                     std::move(audio));
        });
    }
    if (sockets.control) {
        spawn_detached([app = request.app, control = std::move(*sockets.control)]() mutable {
            // app belongs to the thread's lambda, so the reference stays valid for the whole
            // run_device_messages call.
            run_device_messages(std::move(control), [&app](std::string text) {
                (void)app->write_clipboard_text(std::move(text));  // a failed write drops the text
            });
        });
    }
}

}  // namespace

json::Json SessionInfo::to_json() const
{
    json::Json answer;
    answer["deviceName"] = device_name;
    answer["codec"] = codec;
    answer["audio"] = audio;
    return answer;
}

Result<StartedSession> start_session(StartRequest request)
{
    StartCancel& cancel = *request.cancel;
    auto unless_cancelled = [&]() -> Result<void> {
        if (cancel.cancelled()) return fail(std::string(start_cancelled_text));
        return {};
    };
    TRY(unless_cancelled());
    TRY(install_server(request.serial, request.server_file));
    TRY(unless_cancelled());
    LaunchedServer server = TRY(launch_server(request.serial, request.options));
    // Covers every failure after launch_server: it kills the server process, removes the forward
    // and passes the error on unchanged.
    auto abandon = [&](Error error) {
        (void)server.process.kill();
        remove_forward(request.serial, server.port);
        return fail(std::move(error));
    };

    // The output is captured before connecting, so the time-out and exit messages can carry the
    // server's error lines.
    std::shared_ptr<ServerLog> log = capture_server_output(server.process);
    auto sockets = open_session_sockets(server.port, server.process, *log, request.options, cancel);
    if (!sockets) return abandon(sockets.error());
    auto header = receive_video_header(sockets->video, *log, cancel);
    if (!header) return abandon(header.error());
    // audio is true exactly when an audio connection was opened, which follows options.audio.
    SessionInfo info{header->device_name, codec_name(header->codec_id), sockets->audio.has_value()};
    auto duplicates = duplicate_sockets(*sockets);
    if (!duplicates) return abandon(duplicates.error());

    std::unique_ptr<ControlConnection> control;
    // A ControlConnection is made only when options.control opened a control socket; otherwise the
    // pointer stays null.
    if (duplicates->control) control = std::make_unique<ControlConnection>(std::move(*duplicates->control));
    auto session = std::make_shared<Session>(Session{
        .control_socket = std::move(control),
        .video_socket = std::move(duplicates->video),
        .audio_socket = std::move(duplicates->audio),
        .muted = std::make_shared<audio::MuteFlag>(false),
        .recorder = std::make_shared<recorder::Recorder>(),
        .app_handle = request.app,
        .server_process = ServerProcess(std::move(server.process)),
        .serial = request.serial,
        .forward_port = server.port,
    });
    // The threads start only after the Session exists, because they share its recorder, mute flag
    // and stop mark.
    start_threads(request, std::move(*sockets), std::move(log), session);
    return StartedSession{std::move(session), std::move(info)};
}

}  // namespace session
