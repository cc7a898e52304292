#pragma once
// One page call as the dispatcher sees it, and the responder that answers it exactly once.

#include "base/json_reader.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace shell {

class AppHandle;

// Answers one page call. Move-only; any thread may answer, the answer is carried to the main thread.
// Exactly one answer reaches the page: later answers are dropped, and a responder destroyed without an
// answer rejects the call so the page never waits for ever.
class Responder {
public:
    using Deliver = std::function<void(bool ok, std::string payload)>;  // runs on the main thread

    Responder() = default;
    Responder(std::function<void(std::move_only_function<void()>)> post_to_main, Deliver deliver);
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&&) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    // Success: `json_text` is the answer as JSON text ("null" for none).
    void resolve(std::string json_text);
    void resolve(const json::Json& value) { resolve(json::write(value)); }
    // Failure: the page's promise is rejected with this text.
    void reject(std::string error_text);

    bool answered() const { return !m_state; }

private:
    struct State {
        std::function<void(std::move_only_function<void()>)> post_to_main;
        Deliver deliver;
    };
    void answer(bool ok, std::string payload);
    std::unique_ptr<State> m_state;
};

struct Call {
    std::string name;
    json::Value args;                // an object for JSON calls
    std::vector<std::uint8_t> body;  // the raw request body, for calls that send bytes
    bool raw = false;                // true when the page sent a raw body instead of JSON
    Responder responder;
};

}  // namespace shell
