/*
 * Compiles a fixed rule set that blocks http, ws and ftp URLs into a WebKit content filter store,
 * attaches the compiled filter to the view's content manager, and only then starts the page load.
 * The save is asynchronous, so the view and URI travel to on_saved inside a PendingLoad, which
 * passes through the callback's data pointer. A failed save is retried once in a fresh temporary
 * folder. A second failure, or a temporary folder that cannot be made, aborts the process.
 */
#include "shell/remote_block.hpp"

#include "shell/gobject.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace shell {

namespace {

// The rule language has no alternatives inside one pattern, so one rule a scheme.
constexpr const char* rules = R"([
  {"trigger": {"url-filter": "^https?://"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^wss?://"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^ftp://"}, "action": {"type": "block"}}
])";

// A page load that waits for its rule.
struct PendingLoad {
    GObjectPtr<WebKitWebView> view;
    std::string uri;
    // Set once the retry has begun, so a second failure in on_saved aborts instead of making yet
    // another temporary folder, and at most two saves ever run.
    bool in_temporary_folder = false;
};

void on_saved(GObject* store, GAsyncResult* result, gpointer data);

void save_rules(const std::string& folder, std::unique_ptr<PendingLoad> pending)
{
    auto store = adopt(webkit_user_content_filter_store_new(folder.c_str()));
    GBytes* source = g_bytes_new_static(rules, std::char_traits<char>::length(rules));
    // The pending load is released here and taken back by on_saved, which owns it from then on.
    webkit_user_content_filter_store_save(store.get(), "no-remote-content", source, nullptr, on_saved, pending.release());
    g_bytes_unref(source);
}

void on_saved(GObject* store, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingLoad> pending(static_cast<PendingLoad*>(data));
    GError* error = nullptr;
    WebKitUserContentFilter* filter =
        webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
    if (!filter) {
        GErrorPtr owned(error);
        GError* folder_error = nullptr;
        // Left empty when the retry already happened, so a second failure goes straight to the
        // abort.
        GCharPtr temporary(pending->in_temporary_folder ? nullptr : g_dir_make_tmp("velacast-rules-XXXXXX", &folder_error));
        GErrorPtr owned_folder_error(folder_error);
        if (!temporary) {
            // Without the rule the page could reach any server: no page at all is the safe answer.
            std::fprintf(stderr, "the rule that keeps remote content out did not compile: %s\n",
                         error ? error->message : "unknown error");
            std::abort();
        }
        pending->in_temporary_folder = true;
        save_rules(temporary.get(), std::move(pending));
        return;
    }
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(pending->view.get());
    webkit_user_content_manager_add_filter(content, filter);
    webkit_user_content_filter_unref(filter);
    webkit_web_view_load_uri(pending->view.get(), pending->uri.c_str());
}

}  // namespace

void load_behind_remote_block(WebKitWebView* view, const std::string& store_folder, const std::string& uri)
{
    save_rules(store_folder, std::make_unique<PendingLoad>(retain(view), uri));
}

}  // namespace shell
