// The save dialog on Linux: GTK's file chooser (the desktop portal's when there is one), modal
// over the program's window, asking before it replaces a file. The loop keeps running while it
// is open, so the page's other calls and events go on.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "lib/save_text_file.h"

namespace corvantis::shell {

class GtkSaveDialog final : public SaveDialog {
 public:
  // `parent` gives the window the dialog belongs to (null before it exists).
  explicit GtkSaveDialog(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

  void ask(const std::string& suggested_name, std::function<void(SaveDialogResult)> done) override;

 private:
  std::function<GtkWindow*()> parent_;
};

}  // namespace corvantis::shell
