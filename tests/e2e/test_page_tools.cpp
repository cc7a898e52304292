// A web-process extension that only the test hosts load: tools for tests in the top frame's page.
//
// `window.__velacastMonotonicMs()` is the page's exact clock: CLOCK_MONOTONIC in milliseconds as a
// double (nanosecond resolution), the clock that native senders stamp their messages with in tests and
// benchmarks. The page's own clock cannot serve: here `performance.timeOrigin` is a whole number of
// milliseconds and `performance.now()` moves in 1 ms steps, so a delay measured against it reads 0.5 to
// 1.5 ms low.
//
// `window.__velacastTestOpenChannel(id, key, done)` asks the program for a channel exactly as the
// program's own extension does, with any key, and calls done(name) with the name of the answer, so tests
// can show that the program refuses a page without the key.

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <time.h>

namespace {

WebKitWebExtension* the_extension = nullptr;

double monotonic_ms(gpointer)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void on_answer(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* done = static_cast<JSCValue*>(data);
    WebKitUserMessage* answer = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
    const char* name = answer ? webkit_user_message_get_name(answer) : "no answer";
    JSCValue* ignored = jsc_value_function_call(done, G_TYPE_STRING, name, G_TYPE_NONE);
    if (ignored) g_object_unref(ignored);
    if (answer) g_object_unref(answer);  // with its descriptors
    g_object_unref(done);
}

void test_open_channel(double id, const char* key, JSCValue* done, gpointer page_id)
{
    WebKitWebPage* page = webkit_web_extension_get_page(the_extension, GPOINTER_TO_SIZE(page_id));
    if (!page || !jsc_value_is_function(done)) return;
    WebKitUserMessage* request =
        webkit_user_message_new("velacast-channel-open", g_variant_new("(ts)", guint64(id), key ? key : ""));
    webkit_web_page_send_message_to_view(page, request, nullptr, on_answer, g_object_ref(done));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer)
{
    if (!webkit_frame_is_main_frame(frame)) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* clock = jsc_value_new_function(context, "__velacastMonotonicMs", G_CALLBACK(monotonic_ms), nullptr,
                                             nullptr, G_TYPE_DOUBLE, 0);
    jsc_context_set_value(context, "__velacastMonotonicMs", clock);
    g_object_unref(clock);
    JSCValue* open = jsc_value_new_function(context, "__velacastTestOpenChannel", G_CALLBACK(test_open_channel),
                                            GSIZE_TO_POINTER(webkit_web_page_get_id(page)), nullptr, G_TYPE_NONE, 3,
                                            G_TYPE_DOUBLE, G_TYPE_STRING, JSC_TYPE_VALUE);
    jsc_context_set_value(context, "__velacastTestOpenChannel", open);
    g_object_unref(open);
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension)
{
    the_extension = extension;
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
