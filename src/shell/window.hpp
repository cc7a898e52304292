#pragma once
// One window of the shell: a GtkApplicationWindow holding the webview that shows our page. Main thread
// only. The GTK window owns the widgets; this object owns our connections to them and lives in
// Core::windows until the window is destroyed.
//
// When the web process that runs the page ends under it (killed, crashed, or over WebKit's memory limit),
// the window reports WindowEvent::WebProcessTerminated to the hooks and then loads its page again in a
// new web process, with `?reloaded=crash` or `?reloaded=memory` after the page's address, so that the
// page can tell the user why it started afresh. A page that keeps dying is loaded again after longer and
// longer pauses and, at last, not at all (reload_policy.hpp): the window then shows, in place of the
// page, a message that says so, why, and how to start again.

#include "base/result.hpp"
#include "shell/config.hpp"
#include "shell/drag_start.hpp"
#include "shell/reload_policy.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

namespace shell {

class Core;

class Window {
    struct Passkey {};

public:
    static Result<std::unique_ptr<Window>> create(Core& core, const WindowConfig& config);
    Window(Passkey, Core& core, const WindowConfig& config);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return m_label; }
    WebKitWebView* view() const { return m_view; }

    // Runs script in the page; the result is not awaited.
    void evaluate(const std::string& script);

    // The window operations the page may be granted. Sizes are logical pixels; a title longer than
    // 4,096 bytes is cut there.
    void set_size(int width, int height);
    void set_title(const std::string& title);
    void set_always_on_top(bool on_top);
    // Moves the window with the pointer once the primary press at `pressed_at` (screen coordinates; none:
    // the press now held) has dragged a few pixels; nothing when that press is over (drag_start.hpp).
    void start_dragging(std::optional<DragStart::Point> pressed_at);
    void toggle_maximize();

private:
    void connect_signals();
    void decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
    std::optional<DragStart::Point> held_pointer() const;
    void begin_move(DragStart::Move move);
    void release_in_page(DragStart::Move move);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static void on_scale_factor(GObject*, GParamSpec*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static gboolean on_reload_due(gpointer self);
    void after_page_death(WebKitWebProcessTerminationReason reason);
    void show_page_failure(WebKitWebProcessTerminationReason reason);
    void cancel_reload();
    static gboolean on_ipc(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer self);
    static void on_ack(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self);

    Core& m_core;
    const std::string m_label;
    const int m_min_width;
    const int m_min_height;
    const std::string m_start_uri;  // the page the window shows, and loads again after its process ended
    GtkWidget* m_window = nullptr;  // owned by GTK as a toplevel
    GtkWidget* m_box = nullptr;  // owned by m_window; holds the view, and the failure message once shown
    WebKitWebView* m_view = nullptr;  // owned by m_box
    WebKitUserContentManager* m_content = nullptr;  // owned by m_view
    bool m_destroyed = false;

    // Loading the page again after its process died.
    ReloadPolicy m_reloads;
    std::string m_reload_uri;  // the page's address with the reason of the last death
    guint m_reload_timer = 0;  // the pending pause before the next load; 0 when none

    // The primary presses on the webview, which the page's drag regions may turn into window moves.
    DragStart m_drag;
};

}  // namespace shell
