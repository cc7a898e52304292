#pragma once
// The UTF-8 helpers live in base/text.hpp; this header keeps their session-side names.
// FIXME: include base/text.hpp directly where this is still included, then remove this header.

#include "base/text.hpp"

namespace session {

using ::is_valid_utf8;
using ::utf8_lossy;

}  // namespace session
