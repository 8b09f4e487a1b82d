#include "lib/windows/memory_target.h"

#include "lib/windows/com_callback.h"

namespace corvantis::shell {

void MemoryTarget::on_size(WPARAM kind) {
  // SIZE_MAXHIDE and SIZE_MAXSHOW speak of other windows.
  if (kind == SIZE_MINIMIZED)
    minimized_ = true;
  else if (kind == SIZE_RESTORED || kind == SIZE_MAXIMIZED)
    minimized_ = false;
  update();
}

void MemoryTarget::on_show(bool shown) {
  hidden_ = !shown;
  update();
}

void MemoryTarget::update() {
  const auto wanted = minimized_ || hidden_ ? COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW
                                            : COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL;
  if (wanted == level_ || !set_) return;
  // A refused change is tried again at the next window change.
  if (SUCCEEDED(set_(wanted))) level_ = wanted;
}

MemoryTarget::Setter memory_target_setter(ICoreWebView2* view) {
  ComPtr<ICoreWebView2_19> with_target;
  if (!view ||
      FAILED(view->QueryInterface(IID_ICoreWebView2_19,
                                  reinterpret_cast<void**>(with_target.put()))) ||
      !with_target) {
    return [](COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL) { return E_NOINTERFACE; };
  }
  return [with_target](COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level) {
    return with_target->put_MemoryUsageTargetLevel(level);
  };
}

}  // namespace corvantis::shell
