// Running `adb`: one process per command line, both output pipes captured, errors as texts for the user.

#include "session/adb.hpp"

#include "base/text.hpp"

namespace session {

const std::optional<std::string>& adb_location()
{
    // A function-local static is initialised once; threads arriving meanwhile wait for the search.
    static const std::optional<std::string> location = find_adb();
    return location;
}

Result<ProcessCommand> adb_command()
{
    const std::optional<std::string>& location = adb_location();
    if (!location) return fail(std::string(adb_not_found_text));
    return ProcessCommand{.program = *location, .args = {}, .stdin_mode = Stdio::Null};
}

namespace {

// No real complaint of adb comes near this; a longer one (a flood of output) is cut with "…" so the
// page's banner never carries megabytes.
constexpr std::size_t max_detail_bytes = 16384;

std::string join_with_blanks(const std::vector<std::string>& args)
{
    std::string joined;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += args[i];
    }
    return joined;
}

std::string capped(std::string_view detail)
{
    if (detail.size() <= max_detail_bytes) return std::string(detail);
    return std::string(utf8_prefix(detail, max_detail_bytes)) + "\u2026";
}

// What the user sees of a failed run: the complaint on stderr, else whatever stdout said.
std::string failure_detail(const ProcessOutput& output)
{
    std::string err = utf8_lossy(output.stderr_bytes);
    std::string_view trimmed = trim_white_space(err);
    if (!trimmed.empty()) return capped(trimmed);
    std::string out = utf8_lossy(output.stdout_bytes);
    return capped(trim_white_space(out));
}

}  // namespace

Result<std::string> run_adb(std::optional<std::string_view> serial, const std::vector<std::string>& args)
{
    ProcessCommand command = TRY(adb_command());
    if (serial) {
        command.args.emplace_back("-s");
        command.args.emplace_back(*serial);
    }
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.stdout_mode = Stdio::Pipe;
    command.stderr_mode = Stdio::Pipe;

    auto child = ChildProcess::spawn(command);
    if (!child) return fail("Could not run adb: " + child.error().text, child.error().detail);
    auto output = child->wait_with_output();
    if (!output) return fail("Could not run adb: " + output.error().text, output.error().detail);

    if (output->status.success()) return utf8_lossy(output->stdout_bytes);
    return fail("adb " + join_with_blanks(args) + " failed: " + failure_detail(*output),
                describe_exit_status(output->status));
}

void remove_forward(std::string_view serial, std::uint16_t port)
{
    (void)run_adb(serial, {"forward", "--remove", "tcp:" + std::to_string(port)});
}

}  // namespace session
