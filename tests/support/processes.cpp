/*
 * Takes names, parents and CPU time from /proc/<pid>/stat. running_processes snapshots every
 * numeric /proc entry. children_named filters that snapshot, and tree_cpu_seconds sums over it. A
 * process that vanishes during the scan is simply left out.
 */
#include "support/processes.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace test_support {

std::optional<ProcessStat> process_stat(pid_t pid)
{
    std::string text;
    try {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        text.assign(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure&) {
        // A process that ends while its file is read fails the read (ESRCH), and the library throws.
        return std::nullopt;
    }
    // The name stands in parentheses and may hold spaces and parentheses itself.
    const auto open = text.find('('), close = text.rfind(')');
    // The fields after ") " must exist, so an empty or cut-short read gives nothing instead of a
    // bad substring.
    if (open == std::string::npos || close == std::string::npos || close + 2 > text.size()) return std::nullopt;
    ProcessStat stat{.pid = pid, .name = text.substr(open + 1, close - open - 1)};
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // Numbering follows the kernel's field order after the name: 4 is the parent, 14 and 15 are
    // user and system ticks, and reading stops after 15.
    for (int index = 3; fields >> field; ++index) {  // field 3 is the state
        if (index == 4) stat.parent = static_cast<pid_t>(std::stol(field));
        if (index == 14 || index == 15) ticks += std::stod(field);  // utime, stime
        if (index == 15) break;
    }
    // Ticks become seconds, e.g. 250 ticks at 100 ticks per second give 2.5.
    stat.cpu_seconds = ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    return stat;
}

std::vector<ProcessStat> running_processes()
{
    std::vector<ProcessStat> out;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename().string();
        // Only all-digit names are process folders; entries such as "self" are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (auto stat = process_stat(static_cast<pid_t>(std::stol(name)))) out.push_back(std::move(*stat));
    }
    return out;
}

std::vector<pid_t> children_named(pid_t parent, std::string_view name)
{
    std::vector<pid_t> out;
    for (const auto& process : running_processes())
        if (process.parent == parent && process.name.starts_with(name)) out.push_back(process.pid);
    return out;
}

double tree_cpu_seconds(pid_t root)
{
    std::map<pid_t, ProcessStat> processes;
    for (auto& process : running_processes()) processes.emplace(process.pid, std::move(process));
    double total = 0;
    for (const auto& [pid, process] : processes) {
        // Walks up the parent links from each process until it meets root, which counts it. A
        // process that is root counts on the first step. The walk gives up at pid 1 or at a parent
        // missing from the snapshot, so a gone root adds nothing.
        for (pid_t at = pid; at > 1;) {
            if (at == root) {
                total += process.cpu_seconds;
                break;
            }
            auto found = processes.find(at);
            if (found == processes.end()) break;
            at = found->second.parent;
        }
    }
    return total;
}

}  // namespace test_support
