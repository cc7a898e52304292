/*
 * Serves the page's custom URI scheme. on_request sends every path outside the internal prefix to
 * serve_file, which answers from the embedded brotli-compressed files. Internal paths are accepted
 * only from the page itself when it carries this run's key. An internal POST to ipc becomes a Call
 * routed through Core with a Responder that answers the held request later. A channel request
 * opens a pipe whose write end joins core.channels and whose read end becomes the response stream.
 * Every answer goes through respond, which marks it no-store.
 */
#include "shell/scheme.hpp"

#include "base/fd.hpp"
#include "shell/brotli.hpp"
#include "shell/core.hpp"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace shell {

namespace {

constexpr std::string_view internal_prefix = "/__velacast__/";
// A 1 MiB pipe buffer asked for with F_SETPIPE_SZ; the kernel may refuse it, and the channel then
// works with the default.
constexpr int channel_pipe_size = 1 << 20;

using RequestPtr = std::shared_ptr<WebKitURISchemeRequest>;

RequestPtr hold(WebKitURISchemeRequest* request)
{
    // Takes a reference so the request outlives this handler until the Responder answers, possibly
    // after a trip through the main queue.
    return RequestPtr(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), g_object_unref);
}

void respond(WebKitURISchemeRequest* request, int status, const char* content_type, GInputStream* stream, gint64 length)
{
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void respond_bytes(WebKitURISchemeRequest* request, int status, const char* content_type, std::vector<std::uint8_t> bytes)
{
    auto size = static_cast<gint64>(bytes.size());
    auto owned = std::make_unique<std::vector<std::uint8_t>>(std::move(bytes));
    // The vector lives on the heap so its data stays at one address for the stream's life; the
    // free function deletes it when the last GBytes reference goes.
    GBytes* data = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { std::unique_ptr<std::vector<std::uint8_t>>(static_cast<std::vector<std::uint8_t>*>(p)); },
        owned.get());
    owned.release();  // the GBytes frees it
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    g_bytes_unref(data);
    respond(request, status, content_type, stream, size);
    g_object_unref(stream);
}

void respond_text(WebKitURISchemeRequest* request, int status, const std::string& text)
{
    respond_bytes(request, status, "application/json", std::vector<std::uint8_t>(text.begin(), text.end()));
}

Result<std::vector<std::uint8_t>> read_body(WebKitURISchemeRequest* request)
{
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    std::vector<std::uint8_t> bytes;
    // A request without a body reads as an empty body, not an error.
    if (!body) return bytes;
    auto owned = adopt(body);
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        GError* error = nullptr;
        gssize got = g_input_stream_read(body, buffer, sizeof buffer, nullptr, &error);
        if (got < 0) {
            GErrorPtr owned_error(error);
            return fail(std::string("could not read the request: ") + (error ? error->message : "unknown error"));
        }
        // A zero read is the end of the stream; a short read just loops again.
        if (got == 0) return bytes;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
}

void serve_file(Core& core, WebKitURISchemeRequest* request, std::string path)
{
    // The root path serves index.html; any other path must equal an embedded file's path exactly.
    if (path == "/") path = "/index.html";
    for (const auto& file : core.config.files.files) {
        if (file.path != path) continue;
        auto bytes = brotli_decompress(file.brotli);
        // A file that does not decompress answers not found, like a missing one.
        if (!bytes) break;
        respond_bytes(request, 200, content_type_of(path.c_str()), std::move(*bytes));
        return;
    }
    GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", path.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

void take_raw_call(Core& core, WebKitURISchemeRequest* request, std::string command)
{
    auto body = read_body(request);
    if (!body) {
        respond_text(request, 400, json::write(json::Json(body.error().text)));
        return;
    }
    RequestPtr held = hold(request);
    // The Responder posts the answer to the main queue when it comes from another thread; success
    // maps to status 200, and a rejection to 400 with the JSON error text.
    Responder responder([&core](std::move_only_function<void()> work) { core.main_queue.post(std::move(work)); },
                        [held](bool ok, std::string payload) { respond_text(held.get(), ok ? 200 : 400, payload); });
    core.route(Call{std::move(command), json::Value(), std::move(*body), true, std::move(responder)},
               core.main_window_label());
}

void open_channel(Core& core, WebKitURISchemeRequest* request, std::string_view id_text)
{
    // The id is parsed by prefixing it into channel reference text; a bad id or a failed pipe
    // refuses the stream.
    auto id = parse_channel_reference("__CHANNEL__:" + std::string(id_text));
    int ends[2];
    if (!id || pipe2(ends, O_CLOEXEC) != 0) {
        GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "channel refused"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    Fd read_end(ends[0]);
    Fd write_end(ends[1]);
    fcntl(write_end.get(), F_SETPIPE_SZ, channel_pipe_size);  // fewer wakeups; the default is fine too
    // WebKit answers the page's fetch only once the first bytes arrive, so every stream opens with an
    // empty frame, which the page's reader drops.
    const std::uint8_t opening_frame[4] = {0, 0, 0, 0};
    // Four zero bytes; a short write refuses the channel.
    if (::write(write_end.get(), opening_frame, sizeof opening_frame) != sizeof opening_frame) {
        GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "channel refused"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // The page opens a stream only when our web-process extension is not there to open a socket.
    static std::once_flag said;
    // The notice is written at most once per process, however many channels open this way.
    std::call_once(said, [] {
        std::fprintf(stderr, "velacast: the web-process extension did not load; page channels use the slower stream\n");
    });
    core.channels.add(*id, std::make_shared<PipeChannel>(std::move(write_end)));
    // The read end is handed to the stream, which closes it with itself (TRUE); the length of -1
    // means unknown, so the response streams until the write end closes.
    GInputStream* stream = g_unix_input_stream_new(read_end.release_ownership(), TRUE);
    respond(request, 200, "application/octet-stream", stream, -1);
    g_object_unref(stream);
}

// Calls and channels come only from our own page, which alone knows the key of this run.
bool from_own_page(Core& core, WebKitURISchemeRequest* request)
{
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    // The page must start with the origin followed by a slash, so an origin that merely begins
    // with ours, with more host characters after it, does not pass.
    if (!page || !std::string_view(page).starts_with(std::string(page_origin) + "/")) return false;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* key = headers ? soup_message_headers_get_one(headers, "X-Velacast-Key") : nullptr;
    // A missing header, or a missing view or page URI above, refuses the request.
    return key && core.key == key;
}

void on_request(WebKitURISchemeRequest* request, gpointer data)
{
    Core& core = *static_cast<Core*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request);
    // Page files need neither the origin nor the key.
    if (!path.starts_with(internal_prefix)) {
        serve_file(core, request, std::move(path));
        return;
    }
    if (!from_own_page(core, request)) {
        GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "refused"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    std::string_view rest = std::string_view(path).substr(internal_prefix.size());
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (rest.starts_with("ipc/") && method && std::string_view(method) == "POST") {
        // The command name is percent-decoded; an invalid escape gives null, which routes the
        // empty command.
        GCharPtr command(g_uri_unescape_string(std::string(rest.substr(4)).c_str(), nullptr));
        take_raw_call(core, request, command ? command.get() : "");
    } else if (rest.starts_with("channel/")) {
        // The eight characters of "channel/" are dropped, leaving the id text.
        open_channel(core, request, rest.substr(8));
    } else {
        GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
        webkit_uri_scheme_request_finish_error(request, error.get());
    }
}

}  // namespace

const char* content_type_of(const char* path)
{
    std::string_view name(path);
    if (name.ends_with(".html")) return "text/html; charset=utf-8";
    if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
    if (name.ends_with(".css")) return "text/css; charset=utf-8";
    // Any other extension, or none, is sent as plain bytes.
    return "application/octet-stream";
}

void register_page_scheme(Core& core, WebKitWebContext* context)
{
    // The Core is the handler's data with no destroy function, so it must outlive the context.
    webkit_web_context_register_uri_scheme(context, page_scheme, on_request, &core, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme);
    // Enabling CORS for the scheme lets the page's fetch calls reach it.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, page_scheme);
}

}  // namespace shell
