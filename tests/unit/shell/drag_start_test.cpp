/*
 * Drives DragStart through scripted presses, releases, page requests and pointer motions, each
 * wrapped as a Step so they fit one list. It collects each Move returned and checks which window
 * moves begin.
 */
#include "shell/drag_start.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using shell::DragStart;
using Point = DragStart::Point;
using Step = std::function<std::optional<DragStart::Move>(DragStart&)>;
// Both are nullopt, named for their role in request: a missing pointer means the button is already
// up, and a missing press means no particular press.
constexpr std::optional<Point> button_up = std::nullopt;
constexpr std::optional<Point> any_press = std::nullopt;

// Press and release return no move, so they yield an empty optional, like a step that begins
// nothing.
Step press(double x, double y, std::uint32_t time)
{
    return [=](DragStart& drag) {
        drag.press({x, y}, time);
        return std::optional<DragStart::Move>();
    };
}

Step release()
{
    return [](DragStart& drag) {
        drag.release();
        return std::optional<DragStart::Move>();
    };
}

Step request(std::optional<Point> pressed_at, std::optional<Point> pointer)
{
    return [=](DragStart& drag) { return drag.request(pressed_at, pointer); };
}

Step motion(double x, double y, bool held, std::uint32_t time)
{
    return [=](DragStart& drag) { return drag.motion({x, y}, held, time); };
}

// Presses, releases, the page's requests and pointer motions in the order the window sees them, and the
// window moves they begin, as "from x,y at time".
TEST(DragStart, MovesTheWindowOnlyWhileTheRequestedPressIsHeldAndHasDraggedPastTheThreshold)
{
    struct Row {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> moves;
    } rows[] = {
        {"a click released before the page's request moves nothing",
         {press(100, 100, 1), release(), request(Point{100, 100}, button_up), motion(400, 300, false, 2), motion(420, 300, true, 3)},
         {}},
        {"a request with the button already up, its release still on the way, moves nothing",
         {press(100, 100, 1), request(Point{100, 100}, button_up), motion(400, 300, true, 2)},
         {}},
        {"a held press moves once the pointer goes past the threshold",
         {press(100, 100, 1), request(Point{100, 100}, Point{101, 100}), motion(108, 92, true, 2), motion(109, 100, true, 3)},
         {"from 100,100 at 3"}},
        {"a request that comes after the pointer went far moves at once, from the press",
         {press(100.4, 99.6, 1), motion(150, 100, true, 2), request(Point{100, 100}, Point{150, 100})},
         {"from 100,100 at 1"}},
        {"motion without a request moves nothing",
         {press(100, 100, 1), motion(150, 100, true, 2), release(), motion(300, 100, false, 3)},
         {}},
        {"a held press that never drags far moves nothing, and its release ends it",
         {press(100, 100, 1), request(Point{100, 100}, Point{100, 100}), motion(105, 105, true, 2), release(), motion(300, 100, true, 3)},
         {}},
        {"a late request for an earlier press leaves the press now held alone",
         {press(100, 100, 1), release(), press(300, 200, 2), request(Point{100, 100}, Point{300, 200}), motion(400, 300, true, 3)},
         {}},
        {"a request that names no press takes the held one",
         {press(100, 100, 1), request(any_press, Point{100, 100}), motion(100, 120, true, 4)},
         {"from 100,100 at 4"}},
        {"a motion with the button up ends the press even when its release was missed",
         {press(100, 100, 1), request(Point{100, 100}, Point{100, 100}), motion(101, 100, false, 2), motion(150, 100, true, 3)},
         {}},
        {"one press begins one move",
         {press(100, 100, 1), request(Point{100, 100}, Point{100, 100}), motion(120, 100, true, 2), motion(200, 100, true, 3),
          request(Point{100, 100}, Point{220, 100})},
         {"from 100,100 at 2"}},
        {"a new press forgets the request of the one before",
         {press(100, 100, 1), request(Point{100, 100}, Point{100, 100}), release(), press(100, 100, 5), motion(150, 100, true, 6)},
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The threshold is 8. Motion to 108,92 is 8 off on each axis and moves nothing, while
        // 109,100 is 9 off on x and moves. So a move needs more than 8 on some axis, not a
        // straight-line distance.
        DragStart drag(8);
        std::vector<std::string> moves;
        // Coordinates are rounded to the nearest integer for the text, so a press at 100.4,99.6
        // shows as 100,100. The time is that of the step that started the move, or of the press
        // when a late request starts it.
        for (const auto& step : row.steps)
            if (auto move = step(drag))
                moves.push_back("from " + std::to_string(int(move->from.x + 0.5)) + "," + std::to_string(int(move->from.y + 0.5)) + " at " +
                                std::to_string(move->time));
        EXPECT_EQ(moves, row.moves);
    }
}

}  // namespace
