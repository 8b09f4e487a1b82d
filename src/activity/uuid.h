#pragma once

#include <string>
#include <string_view>

#include "ports.h"

namespace corvantis::activity {

// Accepts the simple (32 hex), hyphenated (8-4-4-4-12), braced and urn:uuid: forms, hex digits
// of either case.
bool is_uuid_text(std::string_view text);

// A random version-4 UUID, lower-case hyphenated.
std::string new_uuid_v4(RandomSource& random);

}  // namespace corvantis::activity
