#pragma once
// Limits the size of files this process writes, as a file system's largest file does. A write past the
// limit fails with EFBIG only because the program ignores SIGXFSZ from its start; without that the
// signal ends the process. So the test process first does what the program's start does.

#include "base/write_signals.hpp"

#include <sys/resource.h>

namespace recorder_test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ignore_write_failure_signals();
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &m_saved); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
};

}  // namespace recorder_test
