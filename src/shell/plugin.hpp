#pragma once
// A shell plug-in: a named group of shell operations that the page may call ("plugin:{name}|{operation}"),
// each allowed only when the configuration grants "{name}:{operation}" to the window, and optionally a
// script that runs in the page before the page's own.

#include "base/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/call.hpp"
#include "shell/config.hpp"

#include <string>
#include <string_view>

namespace shell {

// Reads one argument of a shell operation; the complaint reads like a command's argument error.
template <class Reader>
auto operation_argument(const Call& call, std::string_view key, Reader reader)
{
    return json::CommandArgs(call.name, call.args).read(key, reader);
}

class Plugin {
public:
    virtual ~Plugin() = default;

    virtual std::string_view name() const = 0;

    // Script evaluated in the page before the page's own script; empty for none.
    virtual std::string page_script() const { return {}; }

    // Runs once on the main thread when the application is built. A failure ends the start.
    virtual Result<void> setup(const AppHandle&, const Config&) { return {}; }

    // Runs one granted operation on the main thread. Returns false for an operation it does not know
    // (the shell then rejects the call); otherwise the call's responder is answered now or later.
    virtual bool handle(std::string_view operation, Call& call, const AppHandle& app) = 0;
};

}  // namespace shell
