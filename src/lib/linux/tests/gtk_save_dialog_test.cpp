// The Linux save dialog against real GTK on a private Xvfb server: the file chooser proposes the
// name, asks before replacing, answers after `ask` has returned, and gives the chosen path or a
// cancellation. The test plays the user on GTK's own dialog.
#include "lib/linux/gtk_save_dialog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace corvantis::shell {
namespace {

namespace fs = std::filesystem;

class XvfbServer {
 public:
  XvfbServer() {
    for (int attempt = 0; attempt < 8 && display_.empty(); ++attempt) {
      int number = 300 + static_cast<int>((getpid() * 11 + attempt * 13) % 600);
      std::string name = ":" + std::to_string(number);
      if (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0) continue;
      pid_t pid = fork();
      if (pid == 0) {
        execl(CORVANTIS_XVFB, "Xvfb", name.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0",
              "1024x768x24", static_cast<char*>(nullptr));
        _exit(127);
      }
      for (int i = 0; i < 100 && display_.empty(); ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;  // lost the number to another server
        if (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0) {
          pid_ = pid;
          display_ = name;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (display_.empty() && waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
    }
  }
  ~XvfbServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Runs the loop until `ready` holds (at most about ten seconds).
template <typename F>
bool spin_until(F ready) {
  for (int i = 0; i < 1000 && !ready(); ++i) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    if (!ready()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ready();
}

GtkFileChooserDialog* open_chooser() {
  GtkFileChooserDialog* found = nullptr;
  spin_until([&found] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
        found = GTK_FILE_CHOOSER_DIALOG(w->data);
    g_list_free(windows);
    return found != nullptr;
  });
  return found;
}

TEST(GtkSaveDialog, ProposesTheNameAndAnswersWithThePathOrACancellation) {
  XvfbServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  setenv("DISPLAY", server.display().c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  // The chooser keeps its settings in memory, not in the desktop's settings store.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  unsetenv("GTK_USE_PORTAL");
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(window);
  GtkSaveDialog dialog([window] { return GTK_WINDOW(window); });

  const fs::path folder =
      fs::temp_directory_path() / ("corvantis-gtk-save-" + std::to_string(getpid()));
  fs::create_directories(folder);
  std::optional<SaveDialogResult> result;
  dialog.ask("FAC-0042.txt", [&result](SaveDialogResult r) { result = std::move(r); });
  EXPECT_FALSE(result) << "the answer comes once the user has answered";

  GtkFileChooserDialog* chooser = open_chooser();
  ASSERT_NE(chooser, nullptr) << "no file chooser was shown";
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  char* name = gtk_file_chooser_get_current_name(files);
  EXPECT_STREQ(name, "FAC-0042.txt");
  g_free(name);
  EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(files));
  EXPECT_EQ(gtk_file_chooser_get_action(files), GTK_FILE_CHOOSER_ACTION_SAVE);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), GTK_WINDOW(window));
  const fs::path target = folder / "Factura Núñez.txt";
  ASSERT_TRUE(gtk_file_chooser_set_current_folder(files, folder.c_str()));
  gtk_file_chooser_set_current_name(files, "Factura Núñez.txt");
  // Let the chooser settle on the folder.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  spin_until([until] { return std::chrono::steady_clock::now() > until; });
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(spin_until([&result] { return result.has_value(); }));
  ASSERT_TRUE(result->path) << result->error;
  EXPECT_EQ(*result->path, target);

  result.reset();
  dialog.ask("FAC-0043.txt", [&result](SaveDialogResult r) { result = std::move(r); });
  chooser = open_chooser();
  ASSERT_NE(chooser, nullptr);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(spin_until([&result] { return result.has_value(); }));
  EXPECT_FALSE(result->path);
  EXPECT_EQ(result->error, "");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace corvantis::shell
