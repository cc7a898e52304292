/*
 * Runs a test desktop's accessibility bus and reads program trees from it. The constructor starts
 * the AT-SPI bus launcher with the desktop's environment and polls the session bus through
 * dbus-send until the launcher hands out an address. The destructor asks the launcher to end and
 * waits briefly for it. tree runs atspi_tree.py and parses its JSON, and the atspi helpers search
 * and read that JSON tree.
 */
#include "accessibility.hpp"

#include <signal.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace e2e {

using namespace std::chrono_literals;

namespace {

std::string source_dir()
{
    // atspi_tree.py is looked up under this directory; without the variable, tree cannot run the
    // script, so it throws.
    const char* dir = std::getenv("VELACAST_SOURCE_DIR");
    if (!dir) throw std::runtime_error("VELACAST_SOURCE_DIR is not set");
    return dir;
}

// The address that the launcher hands out on the session bus, or empty while it has none.
std::string ask_address(const Desktop& desktop)
{
    std::string reply = desktop.run({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                                     "/org/a11y/bus", "org.a11y.Bus.GetAddress"});
    // dbus-send prints the reply's value after the word string, in double quotes; the text between
    // the quotes is the address.
    auto start = reply.find("string \"");
    if (start == std::string::npos) return {};
    // Skips the eight characters of "string", the space and the opening quote.
    start += 8;
    auto end = reply.find('"', start);
    // A reply with no closing quote counts as no address yet.
    return end == std::string::npos ? std::string() : reply.substr(start, end - start);
}

}  // namespace

AccessibilityBus::AccessibilityBus(const Desktop& desktop) : m_desktop(desktop)
{
    std::vector<std::string> args;
    // The entries come before the launcher on env's command line, so the launcher runs with the
    // desktop's environment.
    for (auto& entry : desktop.environment()) args.push_back(entry);
    args.insert(args.end(), {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"});
    auto launcher = ChildProcess::spawn({"/usr/bin/env", args, Stdio::Null, Stdio::Null, Stdio::Null});
    if (!launcher) throw std::runtime_error("cannot start the AT-SPI bus launcher: " + launcher.error().text);
    m_launcher = std::move(*launcher);
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (m_address.empty()) {
        // An error from try_wait and an exit status both mean the launcher is gone, and waiting
        // longer would not help.
        if (auto ended = m_launcher->try_wait(); !ended || *ended) throw std::runtime_error("the AT-SPI bus launcher ended");
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the AT-SPI bus did not come up");
        m_address = ask_address(desktop);
        // Polls every 50 ms, so about 400 attempts fit before the 20 s deadline.
        if (m_address.empty()) std::this_thread::sleep_for(50ms);
    }
}

AccessibilityBus::~AccessibilityBus()
{
    // Asked to end, the launcher stops the bus it started; killed outright, it would leave it behind.
    ::kill(m_launcher->pid(), SIGTERM);
    // Waits at most 100 × 20 ms = 2 s for the launcher to exit, stopping early once it has exited
    // or once waiting fails.
    for (int wait = 0; wait < 100; ++wait) {
        if (auto ended = m_launcher->try_wait(); !ended || *ended) break;
        std::this_thread::sleep_for(20ms);
    }
}

std::map<std::string, std::string> AccessibilityBus::accessible_environment()
{
    // Setting the variable to 0 overrides the desktop's default, which turns the bridge off.
    return {{"NO_AT_BRIDGE", "0"}};
}

json::Value AccessibilityBus::tree(pid_t pid, std::chrono::seconds timeout, Page page, Extents extents) const
{
    // The timeout is passed to the script's --wait in whole seconds.
    std::vector<std::string> command = {"/usr/bin/python3", source_dir() + "/tests/e2e/atspi_tree.py", std::to_string(pid),
                                        "--wait", std::to_string(timeout.count())};
    if (page == Page::NotNeeded) command.push_back("--without-page");
    if (extents == Extents::Included) command.push_back("--extents");
    std::string printed = m_desktop.run(command);
    auto parsed = json::parse(printed);
    // Any output that is not a JSON object, including a complaint printed by the script, becomes
    // part of the exception message.
    if (!parsed || !parsed->is_object())
        throw std::runtime_error("no accessibility tree for process " + std::to_string(pid) + ": " + printed);
    return *parsed;
}

namespace atspi {

namespace {

void collect(const json::Value& node, const std::function<bool(const json::Value&)>& match, std::vector<json::Value>& out)
{
    // Visits the node before its children, so matches come root first, depth first.
    if (match(node)) out.push_back(node);
    if (node.contains("children"))
        for (const auto& child : node["children"]) collect(child, match, out);
}

void gather_text(const json::Value& node, std::string& out)
{
    auto add = [&out](const std::string& piece) {
        // Empty pieces add nothing, not even a space.
        if (piece.empty()) return;
        if (!out.empty()) out += ' ';
        out += piece;
    };
    const auto& children = node["children"];
    // A node's own text wins over its name, and names are read only from leaves, so a parent's
    // name is not repeated beside its children's text; for example, text "Hi" with one leaf child
    // named "OK" reads "Hi OK".
    if (node.contains("text")) add(node["text"].get<std::string>());
    else if (children.empty()) add(node["name"].get<std::string>());
    for (const auto& child : children) gather_text(child, out);
}

}  // namespace

std::vector<json::Value> find_all(const json::Value& tree, const std::function<bool(const json::Value&)>& match)
{
    std::vector<json::Value> out;
    collect(tree, match, out);
    return out;
}

std::vector<json::Value> with_role(const json::Value& tree, const std::string& role)
{
    return find_all(tree, [&role](const json::Value& node) { return node["role"] == role; });
}

bool has_state(const json::Value& node, const std::string& state)
{
    for (const auto& name : node["states"])
        if (name == state) return true;
    return false;
}

std::string text_of(const json::Value& node)
{
    std::string out;
    gather_text(node, out);
    return out;
}

}  // namespace atspi

}  // namespace e2e
