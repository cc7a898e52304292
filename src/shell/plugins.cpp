/*
 * Two plug-ins answer page calls. The opener routes reveal and open requests to the desktop
 * helpers, and the clipboard plug-in writes text, or PNG bytes decoded into an image, to the GTK
 * clipboard. A known operation answers the call's responder before returning true: it resolves
 * with null or rejects with the error text. Unknown operations return false.
 */
#include "shell/plugins.hpp"

#include "shell/core.hpp"
#include "shell/gobject.hpp"
#include "shell/opener.hpp"

#include <gtk/gtk.h>

namespace shell {

namespace {

void answer(Call& call, const Result<void>& result)
{
    if (result) call.responder.resolve(json::Json(nullptr));
    else call.responder.reject(result.error().text);
}

class OpenerPlugin final : public Plugin {
public:
    std::string_view name() const override { return "opener"; }
    bool handle(std::string_view operation, Call& call, const AppHandle& app) override
    {
        if (operation == "reveal_item_in_dir") {
            // A missing or mistyped argument becomes a rejection carrying the argument reader's
            // message.
            auto path = operation_argument(call, "path", json::read_string);
            answer(call, path ? reveal_in_file_manager(*path) : fail(path.error()));
            return true;
        }
        if (operation == "open_url") {
            auto url = operation_argument(call, "url", json::read_string);
            const Core& core = core_of(app);
            // The allowed schemes come from the main window's capability, whichever window made
            // the call; with no capability the set is empty and every URL is refused.
            const Capability* grants = core.capability(core.main_window_label());
            std::set<std::string> none;
            answer(call, url ? open_url(*url, grants ? grants->url_schemes : none) : fail(url.error()));
            return true;
        }
        return false;
    }
};

Result<void> write_clipboard_image(const std::vector<std::uint8_t>& png)
{
    auto loader = adopt(gdk_pixbuf_loader_new());
    GError* error = nullptr;
    // Closing the loader finishes decoding, so a truncated PNG fails there even when every write
    // succeeded.
    if (!gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &error) ||
        !gdk_pixbuf_loader_close(loader.get(), &error)) {
        GErrorPtr owned(error);
        return fail(std::string("The image could not be read: ") + (error ? error->message : "unknown error"));
    }
    GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!image) return fail("The image could not be read");
    gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), image);
    return {};
}

class ClipboardPlugin final : public Plugin {
public:
    std::string_view name() const override { return "clipboard"; }
    bool handle(std::string_view operation, Call& call, const AppHandle&) override
    {
        if (operation == "write_text") {
            auto text = operation_argument(call, "text", json::read_string);
            // The length is passed, so the text need not end at its first NUL byte.
            if (text) gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text->data(), int(text->size()));
            answer(call, text ? Result<void>{} : fail(text.error()));
            return true;
        }
        if (operation == "write_image") {
            // The image must arrive as the call's raw body; a call with JSON arguments is rejected
            // without any decoding.
            answer(call, call.raw ? write_clipboard_image(call.body) : fail("expected the image as raw PNG bytes"));
            return true;
        }
        return false;
    }
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }
std::unique_ptr<Plugin> make_clipboard_plugin() { return std::make_unique<ClipboardPlugin>(); }

}  // namespace shell
