#include "shell/socket_channel.hpp"

#include "shell/core.hpp"

#include <gio/gunixfdlist.h>
#include <sodium.h>
#include <sys/socket.h>

namespace shell {

namespace {

// The most the kernel lets the socket hold unread (it caps this at twice net.core.wmem_max, 416 KiB by
// default): a key frame of 1080p fits whole.
constexpr int socket_buffer = 1 << 20;

bool own_page(WebKitWebView* view)
{
    const char* uri = webkit_web_view_get_uri(view);
    return uri && std::string_view(uri).starts_with(std::string(page_origin) + "/");
}

bool same_key(std::string_view sent, const std::string& key)
{
    return sent.size() == key.size() && sodium_memcmp(sent.data(), key.data(), key.size()) == 0;
}

// Makes the channel and the end of it that goes to the web process; none when no socket can be made.
std::optional<Fd> open_socket_channel(Core& core, std::uint64_t id)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return std::nullopt;
    Fd ours(ends[0]);
    Fd theirs(ends[1]);
    setsockopt(ours.get(), SOL_SOCKET, SO_SNDBUF, &socket_buffer, sizeof socket_buffer);  // capped, never fails the channel
    core.channels.add(id, std::make_shared<SocketChannel>(std::move(ours)));
    return theirs;
}

void reply(WebKitUserMessage* request, const char* name, GUnixFDList* descriptors = nullptr)
{
    // The reply is floating; sending it takes it.
    webkit_user_message_send_reply(request, descriptors ? webkit_user_message_new_with_fd_list(name, nullptr, descriptors)
                                                        : webkit_user_message_new(name, nullptr));
}

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data)
{
    if (g_strcmp0(webkit_user_message_get_name(message), channel_open_message) != 0) return FALSE;
    Core& core = *static_cast<Core*>(data);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ts)"))) {
        reply(message, channel_refused_message);
        return TRUE;
    }
    guint64 id = 0;
    const char* key = nullptr;
    g_variant_get(parameters, "(t&s)", &id, &key);
    if (!own_page(view) || !same_key(key, core.key)) {
        reply(message, channel_refused_message);
        return TRUE;
    }
    auto theirs = open_socket_channel(core, id);
    if (!theirs) {
        reply(message, channel_refused_message);
        return TRUE;
    }
    auto descriptors = adopt(g_unix_fd_list_new());
    if (g_unix_fd_list_append(descriptors.get(), theirs->get(), nullptr) < 0) {  // the list holds a duplicate
        reply(message, channel_refused_message);
        return TRUE;
    }
    reply(message, channel_opened_message, descriptors.get());
    return TRUE;
}

}  // namespace

SocketChannel::SocketChannel(Fd socket) : m_socket(std::move(socket)) {}

bool SocketChannel::send(std::span<const std::uint8_t> message)
{
    if (m_closed) return false;
    std::lock_guard lock(m_write_mutex);
    if (write_frame(m_socket.get(), FrameSink::Socket, message)) return true;
    m_closed = true;
    return false;
}

void SocketChannel::close()
{
    m_closed = true;
    shutdown(m_socket.get(), SHUT_RDWR);
}

bool SocketChannel::page_gone() const
{
    return peer_closed(m_socket.get());
}

void answer_channel_requests(Core& core, WebKitWebView* view)
{
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), &core);
}

}  // namespace shell
