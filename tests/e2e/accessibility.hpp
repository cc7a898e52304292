#pragma once
// What assistive technology reads of a program on a test desktop. The desktop's session bus activates
// nothing, so no accessibility bus exists until a test starts one: AccessibilityBus runs the AT-SPI bus
// launcher on that session bus (which starts the accessibility bus and, through it, the registry), and
// programs started afterwards with `accessible_environment()` put their windows on it. The tree is read
// by tests/e2e/atspi_tree.py through python3-pyatspi, the same library a screen reader's scripts use.

#include "base/json_reader.hpp"
#include "desktop.hpp"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

class AccessibilityBus {
public:
    // Starts the launcher and waits until it answers with the accessibility bus's address; throws
    // std::runtime_error when it does not within 20 seconds.
    explicit AccessibilityBus(const Desktop& desktop);
    // Stops the launcher, which takes its bus and the registry down with it.
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    const std::string& address() const { return m_address; }

    // What a program needs in its environment to expose its windows: the desktop's default turns the
    // toolkit's accessibility bridge off.
    static std::map<std::string, std::string> accessible_environment();

    // The accessibility tree of the program with this process id, as atspi_tree.py prints it (role, name,
    // description, states, text, children). Waits up to `timeout` for the program's page to be on the
    // bus (for the program alone, with Page::NotNeeded); throws std::runtime_error with the reader's
    // complaint when it is not.
    // With Extents::Included every node that has a place on the screen carries "extents": [x, y, width,
    // height] in screen pixels, for a pointer to be moved onto it.
    enum class Page { Needed, NotNeeded };
    enum class Extents { Left, Included };
    json::Value tree(pid_t pid, std::chrono::seconds timeout = std::chrono::seconds(20), Page page = Page::Needed,
                     Extents extents = Extents::Left) const;

private:
    const Desktop& m_desktop;
    std::optional<ChildProcess> m_launcher;
    std::string m_address;
};

// Nodes of a tree that read as one thing to a listener.
namespace atspi {

// Every node (depth first, the root first) for which `match` answers true.
std::vector<json::Value> find_all(const json::Value& tree, const std::function<bool(const json::Value&)>& match);
// The nodes of one role, e.g. "push button".
std::vector<json::Value> with_role(const json::Value& tree, const std::string& role);
// Whether the node carries the state, e.g. "pressed".
bool has_state(const json::Value& node, const std::string& state);
// All the text a node's subtree shows: names of leaves and own texts, joined by single spaces.
std::string text_of(const json::Value& node);

}  // namespace atspi

}  // namespace e2e
