// The updater plug-in: "check" answers the update that the release manifest announces (or null);
// "download_and_install" downloads, verifies and installs it (see updater.hpp), reporting the download's
// progress on the page's channel.
//
// Threads: operations arrive on the main thread and run as tasks on the task runtime's workers. The
// update found by the last check is shared between them under `State::mutex`.

#include "update/updater_plugin.hpp"

#include "update/updater.hpp"

#include <filesystem>
#include <mutex>
#include <new>
#include <optional>

namespace update {

namespace {

using namespace std::chrono_literals;

// Used when a check call has no timeout argument: 15 seconds.
constexpr std::chrono::milliseconds default_check_timeout = 15000ms;

// Shared by the plug-in and its tasks through a shared_ptr, so a task that is still running keeps
// it alive.
struct State {
    std::mutex mutex;
    // guarded by mutex
    std::optional<AnnouncedUpdate> pending;
    // Set by take_for_install and cleared by the install task whether it succeeded or not, so at
    // most one install runs at a time.
    bool installing = false;
};

// An empty date or empty notes become JSON null rather than empty strings.
json::Json describe(const AnnouncedUpdate& update, const std::string& current)
{
    json::Json answer = json::Json::object();
    answer["version"] = update.version;
    answer["currentVersion"] = current;
    answer["date"] = update.date.empty() ? json::Json(nullptr) : json::Json(update.date);
    answer["body"] = update.notes.empty() ? json::Json(nullptr) : json::Json(update.notes);
    return answer;
}

// Runs the updater's work; an exception (running out of memory, say) becomes the operation's error.
template <class Work>
auto guarded(Work work) -> decltype(work())
{
    // std::bad_alloc is caught before std::exception because it derives from it; in the other
    // order, the memory case would never be reached.
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return fail("the updater ran out of memory");
    } catch (const std::exception& error) {
        return fail(std::string("the updater failed: ") + error.what());
    }
}

class UpdaterPlugin final : public shell::Plugin {
public:
    std::string_view name() const override { return "updater"; }

    // The public key is read only when endpoints are configured, so a configuration without
    // endpoints needs no key; handle refuses both operations in that case.
    Result<void> setup(const shell::AppHandle&, const shell::Config& config) override
    {
        auto current = SemanticVersion::parse(config.version);
        if (!current) return fail("the updater cannot read the version " + config.version);
        m_settings->current = *current;
        m_settings->current_text = config.version;
        m_settings->endpoints = config.updater.endpoints;
        if (!m_settings->endpoints.empty()) {
            auto key = minisign::read_public_key_base64(config.updater.public_key);
            if (!key) return fail("the updater's public key cannot be read: " + key.error().text);
            m_settings->key = *key;
        }
        std::error_code error;
        // On failure, read_symlink with an error_code gives an empty path, which
        // download_and_install reports as the program's file not being found; setup itself still
        // succeeds.
        m_settings->program = std::filesystem::read_symlink("/proc/self/exe", error);
        return {};
    }

    bool handle(std::string_view operation, shell::Call& call, const shell::AppHandle& app) override
    {
        // Returning false leaves any other operation unclaimed.
        if (operation != "check" && operation != "download_and_install") return false;
        if (m_settings->endpoints.empty()) {
            call.responder.reject("Updater does not have any endpoints set.");
            return true;
        }
        if (operation == "check") start_check(call, app);
        else start_install(call, app);
        return true;
    }

private:
    void start_check(shell::Call& call, const shell::AppHandle& app)
    {
        auto timeout = default_check_timeout;
        // A timeout that is given must read as an unsigned 32-bit number of milliseconds; 5000,
        // for example, checks for 5 seconds.
        if (call.args.contains("timeout")) {
            auto milliseconds = shell::operation_argument(call, "timeout", json::read_u32);
            if (!milliseconds) return call.responder.reject(milliseconds.error().text);
            timeout = std::chrono::milliseconds(*milliseconds);
        }
        // The task captures the shared settings and state and owns the responder, so the call is
        // answered from the worker.
        app.spawn_task([settings = m_settings, state = m_state, timeout, responder = std::move(call.responder)]() mutable {
            auto update = guarded([&] { return check_for_update(*settings, timeout); });
            // A failed check leaves the previous pending update as it was.
            if (!update) return responder.reject(update.error().text);
            {
                // Every successful check replaces pending, so a check that finds no update forgets
                // one found earlier.
                std::lock_guard lock(state->mutex);
                state->pending = *update;
            }
            responder.resolve(*update ? describe(**update, settings->current_text) : json::Json(nullptr));
        });
    }

    void start_install(shell::Call& call, const shell::AppHandle& app)
    {
        auto version = shell::operation_argument(call, "version", json::read_string);
        if (!version) return call.responder.reject(version.error().text);
        // A missing onEvent argument is passed on as an empty value, for app.channel to refuse.
        auto channel = app.channel(call.args.value("onEvent", json::Value()));
        if (!channel) return call.responder.reject(channel.error().text);
        // The update is taken last, after the argument checks, so a call rejected for a bad
        // argument never sets installing.
        auto update = take_for_install(*version);
        if (!update) return call.responder.reject(update.error().text);
        app.spawn_task([settings = m_settings, state = m_state, update = std::move(*update), channel = *channel,
                        responder = std::move(call.responder)]() mutable {
            auto installed = guarded([&] { return download_and_install(*settings, update, *channel); });
            {
                std::lock_guard lock(state->mutex);
                state->installing = false;
            }
            if (installed) responder.resolve(json::Json(nullptr));
            else responder.reject(installed.error().text);
        });
    }

    // The update the last check found, if it is `version`; marks an install as running.
    Result<AnnouncedUpdate> take_for_install(const std::string& version)
    {
        std::lock_guard lock(m_state->mutex);
        // A second install call is refused while one is running, even for the same version.
        if (m_state->installing) return fail("An update is being installed already.");
        if (!m_state->pending || m_state->pending->version != version)
            return fail("No update to version " + version + " has been found; check for updates first.");
        m_state->installing = true;
        // Returns a copy, so a check that replaces pending during the install does not change the
        // update being installed.
        return *m_state->pending;
    }

    // Written only in setup and afterwards read by tasks without taking the mutex.
    std::shared_ptr<UpdaterSettings> m_settings = std::make_shared<UpdaterSettings>();  // immutable after setup
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace

// Each call builds a new plug-in with its own settings and state.
std::unique_ptr<shell::Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace update
