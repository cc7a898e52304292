#include "shell/drag_start.hpp"

#include <cmath>

namespace shell {

namespace {

// The page sees the press's screen position in whole pixels, the toolkit in fractions of one.
bool same_point(DragStart::Point a, DragStart::Point b)
{
    return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1;
}

}  // namespace

void DragStart::press(Point at, std::uint32_t time)
{
    m_press = at;
    m_press_time = time;
    m_requested = false;
}

void DragStart::release()
{
    m_press.reset();
    m_requested = false;
}

std::optional<DragStart::Move> DragStart::request(std::optional<Point> pressed_at, std::optional<Point> pointer)
{
    if (!m_press || (pressed_at && !same_point(*pressed_at, *m_press))) return std::nullopt;
    if (!pointer) {
        // The button is up although its release has not reached us yet.
        release();
        return std::nullopt;
    }
    if (far_from_press(*pointer)) {
        Move move{*m_press, m_press_time};
        release();
        return move;
    }
    m_requested = true;
    return std::nullopt;
}

std::optional<DragStart::Move> DragStart::motion(Point at, bool primary_held, std::uint32_t time)
{
    if (!m_press) return std::nullopt;
    if (!primary_held) {
        release();
        return std::nullopt;
    }
    if (!m_requested || !far_from_press(at)) return std::nullopt;
    Move move{*m_press, time};
    // The window manager takes the pointer from here on, and the release goes to it.
    release();
    return move;
}

bool DragStart::far_from_press(Point at) const
{
    return std::abs(at.x - m_press->x) > m_threshold || std::abs(at.y - m_press->y) > m_threshold;
}

}  // namespace shell
