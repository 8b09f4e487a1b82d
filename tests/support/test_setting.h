// Paths a test needs from the build (the source tree, a program built beside it) come through
// the environment that CTest gives each test, not through the compile: an object that names
// neither is the same in every clone, so the compiler cache serves it.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace corvantis::test_support {

inline std::string required_setting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(std::string(name) + " is not set: run the test through ctest");
  }
  return value;
}

}  // namespace corvantis::test_support
