// The shortest away period the program records, in seconds. A build setting: every build the
// user gets keeps the engine's 5 minutes; only the end-to-end build shortens it, so that its
// test of a real idle period stays short.
#pragma once

#include <cstdint>

namespace corvantis::shell {

std::int64_t away_minimum_seconds();

}  // namespace corvantis::shell
