#pragma once
// The page never loads anything from the network: a content rule blocks every http, https, ws, wss and
// ftp request of the page, whatever asks for it. Only our own scheme serves it.

#include <webkit2/webkit2.h>

#include <string>

namespace shell {

// Compiles the rule, adds it to the view's content manager and only then loads `uri` in the view, so
// that no request of the page comes before the rule. The compiled rule is kept in `store_folder`; when
// that cannot be written, in a private temporary folder. When the rule compiles nowhere the page would
// reach the network unchecked, so the program writes a message to stderr and aborts. Main thread.
void load_behind_remote_block(WebKitWebView* view, const std::string& store_folder, const std::string& uri);

}  // namespace shell
