#include "base/child_process.hpp"

#include "base/os_error.hpp"
#include "base/write_signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

extern char** environ;

bool ExitStatus::success() const
{
    return WIFEXITED(m_wait_status) && WEXITSTATUS(m_wait_status) == 0;
}

std::optional<int> ExitStatus::code() const
{
    if (!WIFEXITED(m_wait_status)) return std::nullopt;
    return WEXITSTATUS(m_wait_status);
}

std::optional<int> ExitStatus::signal() const
{
    if (!WIFSIGNALED(m_wait_status)) return std::nullopt;
    return WTERMSIG(m_wait_status);
}

bool ExitStatus::core_dumped() const
{
    return WIFSIGNALED(m_wait_status) && WCOREDUMP(m_wait_status);
}

std::string signal_name(int signal_number)
{
    // The standard signals of Linux; real-time signals have no name of their own.
    switch (signal_number) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGKILL: return "SIGKILL";
    case SIGUSR1: return "SIGUSR1";
    case SIGSEGV: return "SIGSEGV";
    case SIGUSR2: return "SIGUSR2";
    case SIGPIPE: return "SIGPIPE";
    case SIGALRM: return "SIGALRM";
    case SIGTERM: return "SIGTERM";
    case SIGSTKFLT: return "SIGSTKFLT";
    case SIGCHLD: return "SIGCHLD";
    case SIGCONT: return "SIGCONT";
    case SIGSTOP: return "SIGSTOP";
    case SIGTSTP: return "SIGTSTP";
    case SIGTTIN: return "SIGTTIN";
    case SIGTTOU: return "SIGTTOU";
    case SIGURG: return "SIGURG";
    case SIGXCPU: return "SIGXCPU";
    case SIGXFSZ: return "SIGXFSZ";
    case SIGVTALRM: return "SIGVTALRM";
    case SIGPROF: return "SIGPROF";
    case SIGWINCH: return "SIGWINCH";
    case SIGIO: return "SIGIO";
    case SIGPWR: return "SIGPWR";
    case SIGSYS: return "SIGSYS";
    default: return {};
    }
}

std::string describe_exit_status(const ExitStatus& status)
{
    if (auto code = status.code()) return "exit status: " + std::to_string(*code);
    if (auto number = status.signal()) {
        std::string text = "signal: " + std::to_string(*number);
        std::string name = signal_name(*number);
        if (!name.empty()) text += " (" + name + ")";
        if (status.core_dumped()) text += " (core dumped)";
        return text;
    }
    // Stopped or continued children are never reported, since we never ask waitpid for them.
    return "unknown wait status: " + std::to_string(status.wait_status());
}

namespace {

// The file actions and attributes of one spawn, released whatever happens.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

struct Pipe {
    Fd read_end;
    Fd write_end;
};

Result<Pipe> make_pipe()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(os_error_text(errno), "pipe2");
    return Pipe{Fd(ends[0]), Fd(ends[1])};
}

// Arranges one standard stream of the child. The child's pipe end lands in `child_end` so it stays
// open until the spawn is done; the parent's end is answered.
Result<Fd> arrange_stream(SpawnSetup& setup, int target, Stdio mode, Fd& child_end)
{
    switch (mode) {
    case Stdio::Inherit:
        return Fd();
    case Stdio::Null: {
        int flags = target == STDIN_FILENO ? O_RDONLY : O_WRONLY;
        int error = posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", flags, 0);
        if (error != 0) return fail(os_error_text(error), "posix_spawn_file_actions_addopen");
        return Fd();
    }
    case Stdio::Pipe: {
        Pipe pipe = TRY(make_pipe());
        bool child_reads = target == STDIN_FILENO;
        child_end = child_reads ? std::move(pipe.read_end) : std::move(pipe.write_end);
        // dup2 in the child clears CLOEXEC on the copy only; the originals close at exec.
        int error = posix_spawn_file_actions_adddup2(&setup.actions, child_end.get(), target);
        if (error != 0) return fail(os_error_text(error), "posix_spawn_file_actions_adddup2");
        return child_reads ? std::move(pipe.write_end) : std::move(pipe.read_end);
    }
    }
    return Fd();
}

// We ignore the write-failure signals, and ignored signals survive exec; the child gets the default
// dispositions and an empty signal mask, as any program expects at start.
Result<void> reset_signals(SpawnSetup& setup)
{
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal_number : write_failure_signals) sigaddset(&defaults, signal_number);
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    if (posix_spawnattr_setsigdefault(&setup.attributes, &defaults) != 0
        || posix_spawnattr_setsigmask(&setup.attributes, &empty_mask) != 0
        || posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) != 0)
        return fail("Could not prepare the signal state of a child process", "posix_spawnattr");
    return {};
}

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const ProcessCommand& command)
{
    SpawnSetup setup;
    TRY(reset_signals(setup));
    Fd child_stdin, child_stdout, child_stderr;
    Fd parent_stdin = TRY(arrange_stream(setup, STDIN_FILENO, command.stdin_mode, child_stdin));
    Fd parent_stdout = TRY(arrange_stream(setup, STDOUT_FILENO, command.stdout_mode, child_stdout));
    Fd parent_stderr = TRY(arrange_stream(setup, STDERR_FILENO, command.stderr_mode, child_stderr));

    std::vector<char*> argv;
    argv.reserve(command.args.size() + 2);
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    std::vector<char*> environment;
    if (command.environment) {
        environment.reserve(command.environment->size() + 1);
        for (const std::string& entry : *command.environment) environment.push_back(const_cast<char*>(entry.c_str()));
        environment.push_back(nullptr);
    }

    // glibc's posix_spawn reports a failed exec (missing file, no permission) as its own result.
    pid_t pid = -1;
    int error = ::posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                              command.environment ? environment.data() : environ);
    if (error != 0) return fail(os_error_text(error), "spawn " + command.program);
    return ChildProcess(pid, std::move(parent_stdin), std::move(parent_stdout), std::move(parent_stderr));
}

ChildProcess::ChildProcess(pid_t pid, Fd stdin_pipe, Fd stdout_pipe, Fd stderr_pipe)
    : m_pid(pid), m_stdin(std::move(stdin_pipe)), m_stdout(std::move(stdout_pipe)), m_stderr(std::move(stderr_pipe))
{
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_status(std::exchange(other.m_status, std::nullopt)),
      m_stdin(std::move(other.m_stdin)),
      m_stdout(std::move(other.m_stdout)),
      m_stderr(std::move(other.m_stderr))
{
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        kill_and_reap();
        m_pid = std::exchange(other.m_pid, -1);
        m_status = std::exchange(other.m_status, std::nullopt);
        m_stdin = std::move(other.m_stdin);
        m_stdout = std::move(other.m_stdout);
        m_stderr = std::move(other.m_stderr);
    }
    return *this;
}

ChildProcess::~ChildProcess()
{
    kill_and_reap();
}

void ChildProcess::kill_and_reap()
{
    if (m_pid <= 0 || m_status) return;
    (void)kill();
    (void)wait();
}

Result<ExitStatus> ChildProcess::wait()
{
    if (m_status) return *m_status;
    // Closing our end of its stdin first lets a child that reads it to the end finish.
    m_stdin.reset();
    int wait_status = 0;
    while (::waitpid(m_pid, &wait_status, 0) < 0) {
        if (errno != EINTR) return fail(os_error_text(errno), "waitpid");
    }
    m_status = ExitStatus(wait_status);
    return *m_status;
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait()
{
    if (m_status) return m_status;
    int wait_status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(m_pid, &wait_status, WNOHANG)) < 0) {
        if (errno != EINTR) return fail(os_error_text(errno), "waitpid");
    }
    if (reaped == 0) return std::optional<ExitStatus>();
    m_status = ExitStatus(wait_status);
    return m_status;
}

Result<void> ChildProcess::kill()
{
    // Only an unreaped pid is still ours: after the reap the number may belong to another process.
    if (m_status) return {};
    if (::kill(m_pid, SIGKILL) != 0) return fail(os_error_text(errno), "kill");
    return {};
}

namespace {

// Appends what is readable on `fd` to `sink`; answers false at the end of the stream.
Result<bool> drain_once(Fd& fd, std::string& sink)
{
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count > 0) {
            sink.append(buffer, static_cast<size_t>(count));
            return true;
        }
        if (count == 0) return false;
        if (errno != EINTR) return fail(os_error_text(errno), "read");
    }
}

}  // namespace

Result<ProcessOutput> ChildProcess::wait_with_output()
{
    auto output = TRY(wait_with_output_until(std::chrono::steady_clock::time_point::max()));
    return std::move(*output);
}

Result<std::optional<ProcessOutput>> ChildProcess::wait_with_output_until(std::chrono::steady_clock::time_point deadline)
{
    m_stdin.reset();
    std::string out, err;
    // One poll over both pipes: a child that fills one pipe while we wait on the other would block for ever.
    while (m_stdout || m_stderr) {
        pollfd watched[2];
        Fd* owners[2];
        std::string* sinks[2];
        nfds_t count = 0;
        if (m_stdout) owners[count] = &m_stdout, sinks[count] = &out, watched[count++] = {m_stdout.get(), POLLIN, 0};
        if (m_stderr) owners[count] = &m_stderr, sinks[count] = &err, watched[count++] = {m_stderr.get(), POLLIN, 0};
        int timeout = -1;
        if (deadline != std::chrono::steady_clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                kill_and_reap();
                return std::optional<ProcessOutput>();
            }
            timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
        }
        if (::poll(watched, count, timeout) < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno), "poll");
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (watched[i].revents == 0) continue;
            if (!TRY(drain_once(*owners[i], *sinks[i]))) owners[i]->reset();
        }
    }
    // Both streams closed: the child has ended, or is about to (or handed them to a process of its own).
    while (deadline != std::chrono::steady_clock::time_point::max()) {
        if (TRY(try_wait())) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill_and_reap();
            return std::optional<ProcessOutput>();
        }
        ::poll(nullptr, 0, 10);
    }
    ExitStatus status = TRY(wait());
    return ProcessOutput{status, std::move(out), std::move(err)};
}
