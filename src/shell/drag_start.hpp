#pragma once
// When a press on one of the page's drag regions becomes a window move.
//
// The page learns that a press fell on a drag region only after a round trip through its web process,
// and asks for the move then. By that time the button may already be up: synthetic and remote-desktop
// pointers press and release within a millisecond, and a busy machine or page delays the request by
// far more. A move begun without the button held is never ended by a release, so the window manager
// moves the window with the pointer until the next click, which it swallows. So a move begins only from
// the primary press that the request names, while that press is still held, and only once the pointer
// has gone `threshold` pixels from it: a click, or a double click that toggles maximised, moves nothing
// and reaches the page whole.
//
// Plain data in screen coordinates (logical pixels); the window that owns it feeds it on the main thread.

#include <cstdint>
#include <optional>

namespace shell {

class DragStart {
public:
    struct Point {
        double x = 0;
        double y = 0;
    };
    // A move to ask of the window manager: from the press's point, so that the spot pressed stays under
    // the pointer, at the time of the event that began it.
    struct Move {
        Point from;
        std::uint32_t time = 0;
    };

    explicit DragStart(int threshold) : m_threshold(threshold) {}

    // The primary button went down at `at`; any earlier press and its request are forgotten.
    void press(Point at, std::uint32_t time);
    // The primary button went up: nothing of the press may move the window any more.
    void release();

    // The page asks for a move from its press at `pressed_at` (none: from whichever press is held).
    // `pointer` is where the pointer is now, none when the primary button is not down. Answers the move
    // to begin now, when the pointer has already gone far enough; otherwise the request waits for
    // motion() while the press lasts. A request for another press than the held one does nothing.
    std::optional<Move> request(std::optional<Point> pressed_at, std::optional<Point> pointer);

    // The pointer moved to `at` at `time`, with the primary button down or not.
    std::optional<Move> motion(Point at, bool primary_held, std::uint32_t time);

private:
    bool far_from_press(Point at) const;

    const int m_threshold;
    std::optional<Point> m_press;  // the held primary press, if any
    std::uint32_t m_press_time = 0;
    bool m_requested = false;  // the page asked for a move from the held press
};

}  // namespace shell
