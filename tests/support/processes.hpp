#pragma once
// What /proc says of running processes, for the tests and benchmarks that find the program's web
// processes or measure the CPU time of the program and its children.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// The parts of /proc/<pid>/stat that the tests read.
struct ProcessStat {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string name;          // as the kernel keeps it: at most 15 characters ("WebKitWebProces")
    double cpu_seconds = 0;    // user and system time
};

// Nothing when the process is gone.
std::optional<ProcessStat> process_stat(pid_t pid);

// Every running process.
std::vector<ProcessStat> running_processes();

// The running children of `parent` whose name starts with `name`.
std::vector<pid_t> children_named(pid_t parent, std::string_view name);

// CPU seconds of `root` and of its descendants that are still running; 0 when `root` is gone.
double tree_cpu_seconds(pid_t root);

}  // namespace test_support
