#include "base/net.hpp"

#include "base/os_error.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

namespace {

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address both go in network byte order; port 0 lets the kernel choose one at bind.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

Result<Fd> tcp_socket()
{
    Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return fail(os_error_text(errno));
    return socket;
}

}  // namespace

Result<Fd> connect_loopback(std::uint16_t port)
{
    Fd socket = TRY(tcp_socket());
    sockaddr_in address = loopback(port);
    int result;
    // Retries only while a signal interrupts the call (EINTR); any other failure ends with errno's
    // text.
    do {
        result = ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (result < 0 && errno == EINTR);
    if (result < 0) return fail(os_error_text(errno));
    return socket;
}

Result<std::uint16_t> free_local_port()
{
    Fd socket = TRY(tcp_socket());
    sockaddr_in address = loopback(0);
    // Binding to port 0 makes the kernel pick a free port; the socket closes when it leaves scope,
    // so the port is free again but not reserved.
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
        ::listen(socket.get(), 1) < 0)
        return fail(os_error_text(errno));
    socklen_t length = sizeof address;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) < 0)
        return fail(os_error_text(errno));
    return ntohs(address.sin_port);
}

Result<void> set_receive_timeout(const Fd& socket, std::optional<std::chrono::microseconds> timeout)
{
    timeval value{};
    if (timeout) {
        // Splits the count into whole seconds and a remainder: 2'500'000 µs gives 2 s and 500'000
        // µs. An empty optional leaves both zero, which SO_RCVTIMEO reads as no time-out.
        value.tv_sec = static_cast<time_t>(timeout->count() / 1'000'000);
        value.tv_usec = static_cast<suseconds_t>(timeout->count() % 1'000'000);
    }
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) < 0)
        return fail(os_error_text(errno));
    return {};
}

Result<void> set_no_delay(const Fd& socket)
{
    int on = 1;
    if (::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0) return fail(os_error_text(errno));
    return {};
}

Result<Fd> duplicate(const Fd& socket)
{
    // F_DUPFD_CLOEXEC takes the lowest free descriptor and marks it close-on-exec in the same
    // call.
    Fd copy(::fcntl(socket.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy) return fail(os_error_text(errno));
    return copy;
}

Result<void> shutdown_both(const Fd& socket)
{
    if (::shutdown(socket.get(), SHUT_RDWR) < 0) return fail(os_error_text(errno));
    return {};
}

Result<std::size_t> receive_one_byte(const Fd& socket)
{
    std::uint8_t byte;
    for (;;) {
        ssize_t count = ::recv(socket.get(), &byte, 1, 0);
        // 0 means the peer closed, 1 that a byte arrived; the byte itself is discarded.
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR) return fail(os_error_text(errno));
    }
}
