#pragma once
// The page never loads anything from the network: a content rule blocks every http, https, ws, wss and
// ftp request of the page, whatever asks for it. Only our own scheme serves it.

#include <webkit2/webkit2.h>

#include <string>

namespace shell {

// Compiles the rule (kept in `store_folder`) and adds it to the content manager once it is ready.
void block_remote_content(WebKitUserContentManager* content, const std::string& store_folder);

}  // namespace shell
