#include "shell/remote_block.hpp"

#include "shell/gobject.hpp"

namespace shell {

namespace {

// The rule language has no alternatives inside one pattern, so one rule a scheme.
constexpr const char* rules = R"([
  {"trigger": {"url-filter": "^https?://"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^wss?://"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^ftp://"}, "action": {"type": "block"}}
])";

void on_saved(GObject* store, GAsyncResult* result, gpointer data)
{
    auto content = adopt(static_cast<WebKitUserContentManager*>(data));
    GError* error = nullptr;
    WebKitUserContentFilter* filter =
        webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
    if (!filter) {
        GErrorPtr owned(error);
        g_warning("the rule that keeps remote content out did not compile: %s", error ? error->message : "unknown");
        return;
    }
    webkit_user_content_manager_add_filter(content.get(), filter);
    webkit_user_content_filter_unref(filter);
}

}  // namespace

void block_remote_content(WebKitUserContentManager* content, const std::string& store_folder)
{
    auto store = adopt(webkit_user_content_filter_store_new(store_folder.c_str()));
    GBytes* source = g_bytes_new_static(rules, std::char_traits<char>::length(rules));
    webkit_user_content_filter_store_save(store.get(), "no-remote-content", source, nullptr, on_saved,
                                          g_object_ref(content));
    g_bytes_unref(source);
}

}  // namespace shell
