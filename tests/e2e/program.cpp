/*
 * Starts the fake phone, the desktop, the optional accessibility bus and the app, in that order,
 * each later piece built on the desktop and on the environment gathered before it; stop() ends
 * them in the reverse order.
 */
#include "program.hpp"

namespace e2e {

void Program::start(const ProgramOptions& options)
{
    std::map<std::string, std::string> env = options.environment;
    if (options.phone) {
        phone = std::make_unique<FakePhone>();
        if (!options.scenario.is_null()) phone->set_scenario(options.scenario);
        // std::map::merge keeps keys already present, so the caller's environment wins over the
        // phone's and the bus's.
        env.merge(phone->environment());
    }
    desktop = std::make_unique<Desktop>(options.desktop);
    if (options.accessibility) {
        bus = std::make_unique<AccessibilityBus>(*desktop);
        env.merge(AccessibilityBus::accessible_environment());
    }
    if (options.prepare_home) options.prepare_home(desktop->home());
    app = std::make_unique<App>(*desktop, env, options.binary);
}

void Program::stop()
{
    // The app goes first, since it and the bus were built on the desktop.
    app.reset();
    bus.reset();
    desktop.reset();
    phone.reset();
}

}  // namespace e2e
