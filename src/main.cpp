// The process entry: make sure the three standard streams are open and that writing to a closed pipe or
// connection fails with an error rather than ending the process, then hand over to run().

#include "lib/run.hpp"

#include <csignal>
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
    std::signal(SIGPIPE, SIG_IGN);
    lib::run();
}
