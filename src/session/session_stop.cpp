#include "session/session.hpp"

namespace session {

void session_stop(Session&)
{
    // FIXME: a session owns no connection or server process yet, so there is nothing to stop.
}

}  // namespace session
