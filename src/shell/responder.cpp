/*
 * Responder gives one answer per call. Resolve, reject, being assigned over and destruction all go
 * through answer, which moves m_state out first, so any later answer finds it empty and does
 * nothing. The answer runs deliver at once on the thread that owns the default main context, and
 * otherwise posts it there through post_to_main.
 */
#include "shell/call.hpp"

#include <glib.h>

namespace shell {

Responder::Responder(std::function<void(std::move_only_function<void()>)> post_to_main, Deliver deliver)
    : m_state(std::make_unique<State>(State{std::move(post_to_main), std::move(deliver)}))
{
}

Responder& Responder::operator=(Responder&& other) noexcept
{
    if (this != &other) {
        if (m_state) answer(false, json::write(json::Json("the call was dropped")));
        m_state = std::move(other.m_state);
    }
    return *this;
}

Responder::~Responder()
{
    if (m_state) answer(false, json::write(json::Json("the command ended without an answer")));
}

void Responder::resolve(std::string json_text)
{
    answer(true, std::move(json_text));
}

void Responder::reject(std::string error_text)
{
    answer(false, json::write(json::Json(std::move(error_text))));
}

void Responder::answer(bool ok, std::string payload)
{
    auto state = std::move(m_state);
    if (!state) return;
    if (g_main_context_is_owner(g_main_context_default())) {
        state->deliver(ok, std::move(payload));
        return;
    }
    state->post_to_main([deliver = std::move(state->deliver), ok, payload = std::move(payload)]() mutable {
        deliver(ok, std::move(payload));
    });
}

}  // namespace shell
