#include "shell/window.hpp"

#include "base/text.hpp"
#include "shell/core.hpp"
#include "shell/opener.hpp"
#include "shell/page_script.hpp"
#include "shell/remote_block.hpp"
#include "shell/socket_channel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace shell {

namespace {

bool is_own_page(const char* uri)
{
    return uri && std::string_view(uri).starts_with(std::string(page_origin) + "/");
}

// The text the page sent through a message handler, when it came from our own page in this window.
std::optional<json::Value> read_message(JSCValue* message, WebKitWebView* view, const std::string& key)
{
    if (!is_own_page(webkit_web_view_get_uri(view)) || !jsc_value_is_string(message)) return std::nullopt;
    GCharPtr text(jsc_value_to_string(message));
    auto value = json::parse(text.get());
    if (!value || !value->is_object()) return std::nullopt;
    auto sent_key = value->find("key");
    if (sent_key == value->end() || !sent_key->is_string() || sent_key->get<std::string>() != key) return std::nullopt;
    return std::move(*value);
}

// How far the pointer goes with the button held before a press on a drag region moves the window: the
// desktop's own distance for starting a drag.
int drag_threshold()
{
    gint pixels = 8;
    if (GtkSettings* settings = gtk_settings_get_default()) g_object_get(settings, "gtk-dnd-drag-threshold", &pixels, nullptr);
    return pixels;
}

}  // namespace

Result<std::unique_ptr<Window>> Window::create(Core& core, const WindowConfig& config)
{
    auto window = std::make_unique<Window>(Passkey{}, core, config);
    if (!window->m_window || !window->m_view) return fail("failed to create the window `" + config.label + "`");
    window->connect_signals();
    gtk_widget_show_all(window->m_window);
    load_behind_remote_block(window->m_view, std::string(g_get_user_cache_dir()) + "/" + core.config.identifier + "/content-rules",
                             window->m_start_uri);
    return window;
}

Window::Window(Passkey, Core& core, const WindowConfig& config)
    : m_core(core), m_label(config.label), m_min_width(config.min_width), m_min_height(config.min_height),
      m_start_uri(std::string(page_origin) + "/" + config.url), m_drag(drag_threshold())
{
    m_window = gtk_application_window_new(core.application.get());
    GtkWindow* window = GTK_WINDOW(m_window);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    GdkGeometry limits{};
    limits.min_width = config.min_width;
    limits.min_height = config.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_keep_above(window, config.always_on_top);
    if (config.maximized) gtk_window_maximize(window);
    if (config.fullscreen) gtk_window_fullscreen(window);

    const auto& icon = core.config.icon;
    if (icon.width > 0 && icon.rgba.size() == std::size_t(icon.width) * icon.height * 4) {
        auto pixbuf = adopt(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                     icon.height, icon.width * 4, nullptr, nullptr));
        gtk_window_set_icon(window, pixbuf.get());
    }

    m_content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(m_content, "velacastIpc", nullptr);
    webkit_user_content_manager_register_script_message_handler(m_content, "velacastAck");
    const char* own_pages[] = {"velacast://localhost/*", nullptr};
    std::string script = page_script(core.key, page_origin, core.config.global_script_interface, config.label);
    for (const auto& plugin : core.plugins) script += plugin->page_script();
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
    webkit_user_content_manager_add_script(m_content, user_script);
    webkit_user_script_unref(user_script);

    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core.web_context.get(),
                                          "user-content-manager", m_content, nullptr));
    g_object_unref(m_content);  // the view holds it now
    WebKitSettings* settings = webkit_web_view_get_settings(m_view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    if (core.rendering.compositing == Compositing::Off)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    m_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(m_box), GTK_WIDGET(m_view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(m_window), m_box);
}

Window::~Window()
{
    cancel_reload();
    // Once GTK has destroyed the window, its widgets and their signal connections are gone with it.
    if (m_destroyed || !m_window) return;
    g_signal_handlers_disconnect_by_data(m_view, this);
    g_signal_handlers_disconnect_by_data(m_content, this);
    g_signal_handlers_disconnect_by_data(m_window, this);
    gtk_widget_destroy(m_window);
}

void Window::connect_signals()
{
    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(m_window, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(m_window, "notify::scale-factor", G_CALLBACK(on_scale_factor), this);
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(m_view, "button-release-event", G_CALLBACK(on_button_release), this);
    g_signal_connect(m_view, "motion-notify-event", G_CALLBACK(on_motion), this);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    answer_channel_requests(m_core, m_view);
    g_signal_connect(m_content, "script-message-with-reply-received::velacastIpc", G_CALLBACK(on_ipc), this);
    g_signal_connect(m_content, "script-message-received::velacastAck", G_CALLBACK(on_ack), this);
}

void Window::evaluate(const std::string& script)
{
    if (m_destroyed) return;
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void Window::set_size(int width, int height)
{
    gtk_window_resize(GTK_WINDOW(m_window), std::max(width, std::max(m_min_width, 1)),
                      std::max(height, std::max(m_min_height, 1)));
}

void Window::set_title(const std::string& title)
{
    // The title travels to the X server in one request: one of 16 MiB is refused with BadLength, and
    // GDK's default handler of that error ends the process. No real title comes near this cap.
    constexpr std::size_t max_title_bytes = 4096;
    std::string shown(utf8_prefix(title, max_title_bytes));
    gtk_window_set_title(GTK_WINDOW(m_window), shown.c_str());
}

void Window::set_always_on_top(bool on_top)
{
    gtk_window_set_keep_above(GTK_WINDOW(m_window), on_top);
}

void Window::start_dragging(std::optional<DragStart::Point> pressed_at)
{
    if (auto move = m_drag.request(pressed_at, held_pointer())) begin_move(*move);
}

// Where the pointer is now, when the primary button is down. Asked of the display server, since the
// release may be on its way to us still. The position is the view's own plus the view's origin, as the
// toolkit reckons the screen positions of the view's events.
std::optional<DragStart::Point> Window::held_pointer() const
{
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(m_view));
    if (!surface) return std::nullopt;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(surface)));
    DragStart::Point at;
    GdkModifierType state{};
    gdk_window_get_device_position_double(surface, pointer, &at.x, &at.y, &state);
    if (!(state & GDK_BUTTON1_MASK)) return std::nullopt;
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(surface, &origin_x, &origin_y);
    return DragStart::Point{at.x + origin_x, at.y + origin_y};
}

void Window::begin_move(DragStart::Move move)
{
    release_in_page(move);
    gtk_window_begin_move_drag(GTK_WINDOW(m_window), GDK_BUTTON_PRIMARY, static_cast<gint>(std::lround(move.from.x)),
                               static_cast<gint>(std::lround(move.from.y)), move.time);
}

void Window::toggle_maximize()
{
    GtkWindow* window = GTK_WINDOW(m_window);
    if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
    else gtk_window_maximize(window);
}

// The window manager takes the pointer for the move, and the release goes to it. WebKit would take the
// button as held still and start no press of its own at the next click on the page (measured: the
// phone's picture then got no touch down). So the view gets the release now, where the press was.
void Window::release_in_page(DragStart::Move move)
{
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(m_view));
    if (!surface) return;
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(surface, &origin_x, &origin_y);
    GdkEvent* event = gdk_event_new(GDK_BUTTON_RELEASE);
    event->button.window = GDK_WINDOW(g_object_ref(surface));  // the event owns this reference
    event->button.send_event = TRUE;
    event->button.time = move.time;
    event->button.x = move.from.x - origin_x;
    event->button.y = move.from.y - origin_y;
    event->button.x_root = move.from.x;
    event->button.y_root = move.from.y;
    event->button.state = GDK_BUTTON1_MASK;
    event->button.button = GDK_BUTTON_PRIMARY;
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(surface))));
    gtk_widget_event(GTK_WIDGET(m_view), event);
    gdk_event_free(event);
}

gboolean Window::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self)
{
    // A double press also comes as a second event of its own type, after the plain press.
    if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY)
        static_cast<Window*>(self)->m_drag.press({event->x_root, event->y_root}, event->time);
    return FALSE;
}

gboolean Window::on_button_release(GtkWidget*, GdkEventButton* event, gpointer self)
{
    if (event->button == GDK_BUTTON_PRIMARY) static_cast<Window*>(self)->m_drag.release();
    return FALSE;
}

gboolean Window::on_motion(GtkWidget*, GdkEventMotion* event, gpointer self)
{
    auto* window = static_cast<Window*>(self);
    bool held = (event->state & GDK_BUTTON1_MASK) != 0;
    if (auto move = window->m_drag.motion({event->x_root, event->y_root}, held, event->time)) window->begin_move(*move);
    return FALSE;
}

gboolean Window::on_delete(GtkWidget*, GdkEvent*, gpointer self)
{
    auto* window = static_cast<Window*>(self);
    window->m_core.window_event(window->m_label, WindowEvent::CloseRequested);
    return FALSE;  // nothing asks before the window closes
}

void Window::on_destroy(GtkWidget*, gpointer self)
{
    auto* window = static_cast<Window*>(self);
    window->m_destroyed = true;
    window->cancel_reload();
    // The view may outlive this object for a moment; its process ending then is no news of ours.
    g_signal_handlers_disconnect_by_func(window->m_view, reinterpret_cast<gpointer>(on_web_process_terminated), self);
    window->m_core.channels.close_all();
    // GTK has already hidden and unrealized the window, but those requests still wait in the display
    // connection's buffer until the loop runs again. The hooks may hold this thread for seconds (the
    // sessions' clean-up waits for adb): the window must leave the screen first, not stay there unanswering.
    gdk_display_flush(gtk_widget_get_display(window->m_window));
    window->m_core.window_event(window->m_label, WindowEvent::Destroyed);
    // Forget the window once GTK has finished destroying it.
    Core& core = window->m_core;
    std::string label = window->m_label;
    core.main_queue.post([&core, label] { core.windows.erase(label); });
}

gboolean Window::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self)
{
    auto* window = static_cast<Window*>(self);
    window->m_core.window_event(window->m_label, WindowEvent::Resized);
    return FALSE;
}

void Window::on_scale_factor(GObject*, GParamSpec*, gpointer self)
{
    auto* window = static_cast<Window*>(self);
    window->m_core.window_event(window->m_label, WindowEvent::ScaleFactorChanged);
}

gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self)
{
    static_cast<Window*>(self)->decide_policy(decision, type);
    return TRUE;
}

// Only our own page is ever shown. A link meant for a new window goes to the desktop's default handler
// when the opener's rules allow its scheme; every other navigation elsewhere is refused.
void Window::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        webkit_policy_decision_use(decision);
        return;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri)) {
        webkit_policy_decision_use(decision);
        return;
    }
    webkit_policy_decision_ignore(decision);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && uri && webkit_navigation_action_is_user_gesture(action)) {
        if (const Capability* grants = m_core.capability(m_label)) {
            auto opened = open_url(uri, grants->url_schemes);
            if (!opened) g_warning("%s", opened.error().text.c_str());
        }
    }
}

void Window::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self)
{
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // A new page: the old page's channels and event subscriptions are gone with it.
    auto* window = static_cast<Window*>(self);
    window->m_core.channels.close_all();
    window->m_core.listened_events.clear();
}

// The page and every channel and subscription of it are gone with its process: the hooks hear of it
// (the program stops the sessions that the page showed), the events the page listened to wait for the
// new page, and the page is loaded afresh in a new process. Without this the window stays blank and the
// sessions run on unseen.
void Window::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self)
{
    auto* window = static_cast<Window*>(self);
    if (window->m_destroyed) return;
    window->m_core.channels.close_all();
    window->m_core.page_lost();
    window->m_core.window_event(window->m_label, WindowEvent::WebProcessTerminated);
    window->after_page_death(reason);
}

void Window::after_page_death(WebKitWebProcessTerminationReason reason)
{
    cancel_reload();
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory" : "crash";
    m_reload_uri = m_start_uri + "?reloaded=" + why;
    auto pause = m_reloads.death(ReloadPolicy::Clock::now());
    if (!pause) show_page_failure(reason);
    else if (pause->count() == 0) webkit_web_view_load_uri(m_view, m_reload_uri.c_str());
    // A timer, not a wait: the window goes on answering meanwhile.
    else m_reload_timer = g_timeout_add(static_cast<guint>(pause->count()), &Window::on_reload_due, this);
}

gboolean Window::on_reload_due(gpointer self)
{
    auto* window = static_cast<Window*>(self);
    window->m_reload_timer = 0;
    webkit_web_view_load_uri(window->m_view, window->m_reload_uri.c_str());
    return G_SOURCE_REMOVE;
}

void Window::cancel_reload()
{
    if (m_reload_timer) g_source_remove(std::exchange(m_reload_timer, 0));
}

// In place of the page, which needs a web process that keeps dying: a label, which the toolkit itself
// draws and hands to assistive technology.
void Window::show_page_failure(WebKitWebProcessTerminationReason reason)
{
    const std::string& product = m_core.config.product_name;
    const char* how = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed";
    std::string text = product + "'s page keeps failing: its process ended " + std::to_string(m_reloads.recent_deaths()) +
                       " times within a minute (the last time, it " + how + "), so it is not loaded again. " +
                       "Any mirroring was stopped.\n\nClose this window and start " + product + " again.";
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_widget_set_halign(label, GTK_ALIGN_CENTER);  // so that the lines keep their readable width
    gtk_widget_hide(GTK_WIDGET(m_view));
    gtk_box_pack_start(GTK_BOX(m_box), label, TRUE, TRUE, 0);
    gtk_widget_show(label);
    std::fprintf(stderr, "%s\n", text.c_str());
}

gboolean Window::on_ipc(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer self)
{
    auto* window = static_cast<Window*>(self);
    auto call_json = read_message(message, window->m_view, window->m_core.key);
    if (!call_json || !(*call_json)["cmd"].is_string()) {
        webkit_script_message_reply_return_error_message(reply, "refused: not a call of this program's page");
        return TRUE;
    }
    std::shared_ptr<WebKitScriptMessageReply> held(webkit_script_message_reply_ref(reply), webkit_script_message_reply_unref);
    std::shared_ptr<JSCContext> context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))), g_object_unref);
    Core& core = window->m_core;
    Responder responder([&core](std::move_only_function<void()> work) { core.main_queue.post(std::move(work)); },
                        [held, context](bool ok, std::string payload) {
                            // The page reads [1, value] or [0, "error text"].
                            std::string envelope = (ok ? "[1," : "[0,") + payload + "]";
                            auto* value = jsc_value_new_string(context.get(), envelope.c_str());
                            webkit_script_message_reply_return_value(held.get(), value);
                            g_object_unref(value);
                        });
    Call call{(*call_json)["cmd"].get<std::string>(), std::move((*call_json)["args"]), {}, false, std::move(responder)};
    core.route(std::move(call), window->m_label);
    return TRUE;
}

// This WebKit hands plain script messages over wrapped in a WebKitJavascriptResult.
void Window::on_ack(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self)
{
    auto* window = static_cast<Window*>(self);
    auto ack = read_message(webkit_javascript_result_get_js_value(message), window->m_view, window->m_core.key);
    if (!ack) return;
    auto channel = json::read_u64((*ack)["channel"]);
    auto bytes = json::read_u64((*ack)["bytes"]);
    if (channel && bytes) window->m_core.channels.acknowledge(*channel, *bytes);
}

}  // namespace shell
