// The web view's memory target follows the window, as WebView2's memory guidance advises: low
// while the window is minimised or hidden (the runtime may then drop caches and page memory
// out), normal as soon as it shows again. Runtimes without the setting (before
// ICoreWebView2_19) keep working as before.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>

#include "WebView2.h"

namespace corvantis::shell {

class MemoryTarget {
 public:
  using Setter = std::function<HRESULT(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL)>;
  explicit MemoryTarget(Setter set) : set_(std::move(set)) {}

  // WM_SIZE's kind (SIZE_MINIMIZED, SIZE_RESTORED, SIZE_MAXIMIZED, ...).
  void on_size(WPARAM kind);
  // WM_SHOWWINDOW: the window is being shown (true) or hidden (false).
  void on_show(bool shown);

 private:
  void update();

  Setter set_;
  bool minimized_ = false;
  bool hidden_ = false;
  // What the web view was last told; it starts at normal on its own.
  COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level_ = COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL;
};

// Sets `view`'s MemoryUsageTargetLevel; E_NOINTERFACE (and nothing done) on older runtimes.
MemoryTarget::Setter memory_target_setter(ICoreWebView2* view);

}  // namespace corvantis::shell
