#include "base/program_loader.hpp"

#include "base/child_process.hpp"
#include "base/text.hpp"

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

// The loader's settings that would make its list mode relocate the program (which runs the program's
// own IFUNC resolvers) or print more than its findings: the user's environment otherwise passes
// unchanged, since the libraries it points to (LD_LIBRARY_PATH, LD_PRELOAD) are the ones a start uses.
constexpr std::string_view loader_settings_left_out[] = {"LD_WARN", "LD_DEBUG", "LD_DEBUG_OUTPUT", "LD_VERBOSE",
                                                         "LD_BIND_NOW", "LD_TRACE_LOADED_OBJECTS",
                                                         "LD_TRACE_PRELINKING"};

std::vector<std::string> loader_environment()
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool left_out = false;
        for (auto setting : loader_settings_left_out) left_out = left_out || name == setting;
        if (!left_out) environment.emplace_back(text);
    }
    return environment;
}

// The text's lines without the loader's indentation, blank ones left out. The loader's output may name
// paths that are not UTF-8, so only ASCII blanks are trimmed.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::string_view line : split_lines(text)) {
        const auto first = line.find_first_not_of(" \t\r");
        if (first != std::string_view::npos) lines.emplace_back(line.substr(first, line.find_last_not_of(" \t\r") - first + 1));
    }
    return lines;
}

// The loader's findings of what is missing: a symbol version on its standard error ("version `GLIBC_2.99'
// not found"), which does not change its exit status, and a library that its list shows as "=> not found".
std::vector<std::string> missing_of(const ProcessOutput& output)
{
    std::vector<std::string> missing;
    for (auto& line : lines_of(output.stderr_bytes))
        if (line.find("not found") != std::string::npos) missing.push_back(line);
    for (auto& line : lines_of(output.stdout_bytes))
        if (line.find("=> not found") != std::string::npos) missing.push_back(line);
    return missing;
}

// A few lines are the reason; a program that misses dozens of versions need not show them all.
std::string joined(const std::vector<std::string>& lines)
{
    constexpr std::size_t shown = 5;
    std::string text;
    for (std::size_t i = 0; i < lines.size() && i < shown; ++i) text += (i ? "; " : "") + lines[i];
    if (lines.size() > shown) text += "; and " + std::to_string(lines.size() - shown) + " more";
    return text;
}

}  // namespace

Result<void> check_program_loads(const std::filesystem::path& file, const std::string& interpreter,
                                 const std::filesystem::path& started_as, std::chrono::milliseconds limit)
{
    if (interpreter.empty()) return {};
    // The loader reads a name without a slash as a library to search for.
    std::error_code unknown_folder;
    const auto absolute = std::filesystem::absolute(file, unknown_folder);
    const ProcessCommand command{interpreter,
                                 {"--argv0", started_as.string(), "--list", unknown_folder ? file.string() : absolute.string()},
                                 Stdio::Null,
                                 Stdio::Pipe,
                                 Stdio::Pipe,
                                 loader_environment()};
    auto child = ChildProcess::spawn(command);
    if (!child) return fail("the program loader " + interpreter + " cannot be started: " + child.error().text);
    auto output = child->wait_with_output_until(std::chrono::steady_clock::now() + limit);
    if (!output) return fail("the program loader " + interpreter + " cannot be waited for: " + output.error().text);
    if (!*output)
        return fail("the program loader " + interpreter + " did not finish its check within " +
                    std::to_string(std::chrono::ceil<std::chrono::seconds>(limit).count()) + " s");
    const auto missing = missing_of(**output);
    if ((*output)->status.success() && missing.empty()) return {};
    auto words = (*output)->status.success() ? missing : lines_of((*output)->stderr_bytes);
    if (words.empty()) words = missing;
    if (words.empty())
        return fail("the program loader " + interpreter + " refused it (" + describe_exit_status((*output)->status) + ")");
    return fail(joined(words));
}
