#pragma once
// Our URI scheme, velacast://localhost/: it serves the embedded page files, takes calls that carry a raw
// body (POST /__velacast__/ipc/{command}) and opens the streams behind the page's channels
// (/__velacast__/channel/{id}). Main thread.

#include <webkit2/webkit2.h>

namespace shell {

class Core;

// Registers the scheme on the context as a secure one, so the page gets a secure context (WebCodecs).
void register_page_scheme(Core& core, WebKitWebContext* context);

// The content type of a page file by its name.
const char* content_type_of(const char* path);

}  // namespace shell
