#include "lib/linux/ui_process_gl.h"

#include <cstdlib>

namespace corvantis::shell {

UiProcessGl UiProcessGl::withhold() {
  UiProcessGl gl;
  for (const auto& s : kNoGlInThisProcess) {
    if (std::getenv(s.name) != nullptr) continue;
    if (::setenv(s.name, s.value, 0) == 0) gl.set_.emplace_back(s.name);
  }
  return gl;
}

void UiProcessGl::release() {
  // GLib's own threads may be running by now. unsetenv only moves entries of the environment
  // within its array and frees nothing, so a getenv on another thread still reads valid strings.
  for (const auto& name : set_) ::unsetenv(name.c_str());
  set_.clear();
}

}  // namespace corvantis::shell
