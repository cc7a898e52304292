// Our web-process extension, loaded by WebKit into the process that runs the page: the direct road of the
// page's channels. It reads each channel's socket on the page's own thread straight into a Uint8Array
// made for the message and hands that to the page (no copy, no base64, no hop through WebKit's main
// process). The array is made by JavaScriptCore and filled in place: an ArrayBuffer over memory of our
// own would need the primitive gigacage disabled, which the web process forbids (it aborts).
//
// It gives the top frame of our own page, and no other frame or page, the object
// `window.__velacastDirectChannels` (the shell's page script takes it and removes it before any page
// script runs):
//   open(id, key, onmessage, onopen, onerror)  asks the program for channel `id` with the page's key;
//       calls onopen() once the channel is there, or onerror(text); then onmessage(Uint8Array) for
//       every message, in order, until the program closes its end or close(id) is called.
//   close(id)  ends the channel: its socket closes, and the program's next send fails.
// Only the program decides: it answers a page of its own origin that holds the run's key with one end of
// a fresh socket pair, which reaches this process through WebKit's own message channel.
//
// Everything here runs on the web process's main thread, the page's script thread. A channel's socket
// is read there when it is readable, at most `read_budget` bytes per wakeup so that the page's other
// work goes on; while the page is busy nothing is read, so the program's sends wait (back-pressure).

#include "shell/gobject.hpp"

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <webkit2/webkit-web-extension.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace {

constexpr const char* own_origin = "velacast://localhost/";
constexpr const char* bridge_name = "__velacastDirectChannels";
constexpr const char* open_message = "velacast-channel-open";
constexpr const char* opened_message = "velacast-channel-opened";
constexpr std::size_t read_budget = 8 * 1024 * 1024;

template <class T>
using Ref = shell::GObjectPtr<T>;
using shell::retain;

class Socket {
public:
    explicit Socket(int fd) : m_fd(fd) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// One open channel: its socket, the page's handler, and the message being read.
class Channel {
public:
    Channel(std::unique_ptr<Socket> socket, Ref<JSCValue> onmessage)
        : m_socket(std::move(socket)), m_onmessage(std::move(onmessage))
    {
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    ~Channel() { stop(); }

    // Starts reading; `self` is this channel, which the watch holds weakly.
    void start(const std::shared_ptr<Channel>& self)
    {
        m_watch = g_unix_fd_add_full(G_PRIORITY_DEFAULT, m_socket->get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                     &Channel::on_readable, std::make_unique<std::weak_ptr<Channel>>(self).release(),
                                     [](gpointer data) { delete static_cast<std::weak_ptr<Channel>*>(data); });
    }

    // Stops reading and closes the socket; the program's next send fails.
    void stop()
    {
        if (m_watch) g_source_remove(std::exchange(m_watch, 0));
        m_socket.reset();
    }

private:
    static gboolean on_readable(gint, GIOCondition, gpointer data)
    {
        auto self = static_cast<std::weak_ptr<Channel>*>(data)->lock();
        if (!self || !self->read_some()) {
            if (self) self->m_watch = 0;  // removed by returning G_SOURCE_REMOVE
            if (self) self->m_socket.reset();
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }

    // Reads what is there, up to the budget, delivering each whole message. False once the channel has
    // ended (the program closed its end, an error, or the page closed the channel from its handler).
    bool read_some()
    {
        std::size_t budget = read_budget;
        while (budget > 0 && m_socket) {
            // The array's bytes may move when JavaScriptCore runs, so they are looked up before each read.
            std::uint8_t* into = m_in_body ? body_bytes() + m_filled : m_header + m_filled;
            std::size_t wanted = (m_in_body ? m_size : sizeof m_header) - m_filled;
            ssize_t got = wanted ? recv(m_socket->get(), into, wanted, 0) : 0;
            if (wanted && got == 0) return false;
            if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            m_filled += static_cast<std::size_t>(got);
            budget -= std::min(budget, static_cast<std::size_t>(got));
            if (!m_in_body && m_filled == sizeof m_header) begin_body();
            else if (m_in_body && m_filled == m_size) deliver();
        }
        return static_cast<bool>(m_socket);
    }

    void begin_body()
    {
        m_size = std::size_t(m_header[0]) | std::size_t(m_header[1]) << 8 | std::size_t(m_header[2]) << 16 |
                 std::size_t(m_header[3]) << 24;  // length, little-endian u32
        m_body.reset(jsc_value_new_typed_array(jsc_value_get_context(m_onmessage.get()), JSC_TYPED_ARRAY_UINT8, m_size));
        m_in_body = true;
        m_filled = 0;
        if (m_size == 0) deliver();
    }

    std::uint8_t* body_bytes() { return static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(m_body.get(), nullptr)); }

    // Hands the message to the page, which owns it from now on.
    void deliver()
    {
        Ref<JSCValue> message = std::move(m_body);
        m_in_body = false;
        m_filled = 0;
        Ref<JSCValue> handler = retain(m_onmessage.get());  // the handler may close this channel
        Ref<JSCValue> result(jsc_value_function_call(handler.get(), JSC_TYPE_VALUE, message.get(), G_TYPE_NONE));
        jsc_context_clear_exception(jsc_value_get_context(handler.get()));
    }

    std::unique_ptr<Socket> m_socket;
    Ref<JSCValue> m_onmessage;
    guint m_watch = 0;
    std::uint8_t m_header[4] = {};
    bool m_in_body = false;
    Ref<JSCValue> m_body;  // the Uint8Array being filled
    std::size_t m_size = 0;
    std::size_t m_filled = 0;
};

// The channels of the document now loaded in one page's top frame. A new document ends them all;
// answers that arrive for an older document are dropped.
struct PageChannels {
    unsigned generation = 0;
    std::map<std::uint64_t, std::shared_ptr<Channel>> channels;

    void clear()
    {
        ++generation;
        for (auto& [id, channel] : channels) channel->stop();
        channels.clear();
    }
};

WebKitWebExtension* the_extension = nullptr;

PageChannels& channels_of(WebKitWebPage* page)
{
    constexpr const char* key = "velacast-page-channels";
    auto* existing = static_cast<PageChannels*>(g_object_get_data(G_OBJECT(page), key));
    if (existing) return *existing;
    auto created = std::make_unique<PageChannels>();
    g_object_set_data_full(G_OBJECT(page), key, created.get(), [](gpointer data) { delete static_cast<PageChannels*>(data); });
    return *created.release();
}

// What the bridge's functions know of their page: its id and the document they were made for.
struct BridgeOwner {
    guint64 page_id;
    unsigned generation;
};

// The page's channels, when the page is still there and still shows the bridge's document.
PageChannels* current_channels(const BridgeOwner& owner)
{
    WebKitWebPage* page = webkit_web_extension_get_page(the_extension, owner.page_id);
    if (!page) return nullptr;
    PageChannels& channels = channels_of(page);
    return channels.generation == owner.generation ? &channels : nullptr;
}

struct PendingOpen {
    BridgeOwner owner;
    std::uint64_t id;
    Ref<JSCValue> onmessage;
    Ref<JSCValue> onopen;
    Ref<JSCValue> onerror;

    void fail(const char* text)
    {
        Ref<JSCValue> result(jsc_value_function_call(onerror.get(), G_TYPE_STRING, text, G_TYPE_NONE));
        jsc_context_clear_exception(jsc_value_get_context(onerror.get()));
    }
};

// The socket from the program's answer, when it is one: a stream socket of a process of our own user.
std::unique_ptr<Socket> socket_from(WebKitUserMessage* answer)
{
    if (g_strcmp0(webkit_user_message_get_name(answer), opened_message) != 0) return nullptr;
    GUnixFDList* descriptors = webkit_user_message_get_fd_list(answer);
    if (!descriptors || g_unix_fd_list_get_length(descriptors) != 1) return nullptr;
    auto socket = std::make_unique<Socket>(g_unix_fd_list_get(descriptors, 0, nullptr));  // a duplicate, ours
    if (socket->get() < 0) return nullptr;
    ucred peer{};
    socklen_t size = sizeof peer;
    int type = 0;
    socklen_t type_size = sizeof type;
    if (getsockopt(socket->get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid() ||
        getsockopt(socket->get(), SOL_SOCKET, SO_TYPE, &type, &type_size) != 0 || type != SOCK_STREAM)
        return nullptr;
    if (fcntl(socket->get(), F_SETFL, fcntl(socket->get(), F_GETFL) | O_NONBLOCK) != 0) return nullptr;
    return socket;
}

void on_open_answer(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingOpen> pending(static_cast<PendingOpen*>(data));
    Ref<WebKitUserMessage> answer(webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr));
    PageChannels* channels = current_channels(pending->owner);
    if (!channels) return;  // the page has moved on; the socket closes unused
    auto socket = answer ? socket_from(answer.get()) : nullptr;
    if (!socket) {
        pending->fail("The channel was refused.");
        return;
    }
    auto channel = std::make_shared<Channel>(std::move(socket), std::move(pending->onmessage));
    channel->start(channel);
    auto replaced = std::exchange(channels->channels[pending->id], channel);
    replaced.reset();
    Ref<JSCValue> opened(jsc_value_function_call(pending->onopen.get(), G_TYPE_NONE));
    jsc_context_clear_exception(jsc_value_get_context(pending->onopen.get()));
}

bool is_function(JSCValue* value)
{
    return value && jsc_value_is_function(value);
}

// open(id, key, onmessage, onopen, onerror)
void bridge_open(GPtrArray* arguments, gpointer data)
{
    const auto& owner = *static_cast<BridgeOwner*>(data);
    if (arguments->len != 5) return;
    auto** values = reinterpret_cast<JSCValue**>(arguments->pdata);
    if (!jsc_value_is_number(values[0]) || !jsc_value_is_string(values[1]) || !is_function(values[2]) ||
        !is_function(values[3]) || !is_function(values[4]))
        return;
    double id = jsc_value_to_double(values[0]);
    if (!(id >= 0 && id <= 9007199254740991.0)) return;
    auto pending = std::make_unique<PendingOpen>(PendingOpen{owner, static_cast<std::uint64_t>(id), retain(values[2]),
                                                             retain(values[3]), retain(values[4])});
    WebKitWebPage* page = current_channels(owner) ? webkit_web_extension_get_page(the_extension, owner.page_id) : nullptr;
    if (!page) {
        pending->fail("The page has gone.");
        return;
    }
    gchar* key = jsc_value_to_string(values[1]);
    WebKitUserMessage* request = webkit_user_message_new(open_message, g_variant_new("(ts)", guint64(pending->id), key));
    g_free(key);
    webkit_web_page_send_message_to_view(page, request, nullptr, on_open_answer, pending.release());
}

// close(id)
void bridge_close(GPtrArray* arguments, gpointer data)
{
    const auto& owner = *static_cast<BridgeOwner*>(data);
    PageChannels* channels = current_channels(owner);
    if (!channels || arguments->len != 1) return;
    auto* id = static_cast<JSCValue*>(arguments->pdata[0]);
    if (!jsc_value_is_number(id)) return;
    auto found = channels->channels.find(static_cast<std::uint64_t>(jsc_value_to_double(id)));
    if (found == channels->channels.end()) return;
    auto ending = std::move(found->second);
    channels->channels.erase(found);
    ending->stop();
}

JSCValue* bridge_function(JSCContext* context, const char* name, GCallback callback, const BridgeOwner& owner)
{
    return jsc_value_new_function_variadic(context, name, callback, std::make_unique<BridgeOwner>(owner).release(),
                                           [](gpointer data) { delete static_cast<BridgeOwner*>(data); }, G_TYPE_NONE);
}

// A new document in a frame. Only the top frame of our own page gets the bridge; any new document in the
// top frame ends the channels of the one before.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer)
{
    if (!webkit_frame_is_main_frame(frame)) return;
    PageChannels& channels = channels_of(page);
    channels.clear();
    const char* uri = webkit_frame_get_uri(frame);
    if (!uri || !g_str_has_prefix(uri, own_origin)) return;
    Ref<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
    const BridgeOwner owner{webkit_web_page_get_id(page), channels.generation};
    Ref<JSCValue> bridge(jsc_value_new_object(context.get(), nullptr, nullptr));
    Ref<JSCValue> open(bridge_function(context.get(), "open", G_CALLBACK(bridge_open), owner));
    Ref<JSCValue> close(bridge_function(context.get(), "close", G_CALLBACK(bridge_close), owner));
    jsc_value_object_set_property(bridge.get(), "open", open.get());
    jsc_value_object_set_property(bridge.get(), "close", close.get());
    Ref<JSCValue> global(jsc_context_get_global_object(context.get()));
    jsc_value_object_define_property_data(global.get(), bridge_name, JSC_VALUE_PROPERTY_CONFIGURABLE, bridge.get());
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension)
{
    the_extension = extension;
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
