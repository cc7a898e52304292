#include "recorder/new_file.hpp"

#include "base/os_error.hpp"

#include <cerrno>
#include <fcntl.h>

namespace recorder {

Result<NewFile> create_new_file(const NameCandidates& names)
{
    for (std::uint32_t attempt = 1;; ++attempt) {
        auto path = names(attempt);
        // O_EXCL fails on any existing name and, with O_CREAT, never follows a link.
        Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (file) return NewFile{std::move(file), std::move(path)};
        if (errno != EEXIST || attempt == UINT32_MAX) return fail(os_error_text(errno));
    }
}

}  // namespace recorder
