// The process entry: make sure the three standard streams are open and that a write to a closed pipe or
// connection, or past a file-size limit, fails with an error rather than ending the process, then hand
// over to run().

#include "base/write_signals.hpp"
#include "lib/run.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace {

void open_missing_standard_streams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

}  // namespace

int main()
{
    open_missing_standard_streams();
    ignore_write_failure_signals();
    lib::run();
}
