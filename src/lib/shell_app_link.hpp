#pragma once
// The modules' AppLink on top of the shell's application handle.

#include "base/app_link.hpp"
#include "shell/app_handle.hpp"

#include <memory>

namespace lib {

class ShellAppLink final : public AppLink {
public:
    explicit ShellAppLink(shell::AppHandle app) : m_app(std::move(app)) {}

    void emit(std::string_view event, const json::Json& payload) override { m_app.emit(event, payload); }
    Result<void> write_clipboard_text(std::string text) override
    {
        return m_app.write_clipboard_text(std::move(text));
    }

private:
    shell::AppHandle m_app;
};

}  // namespace lib
