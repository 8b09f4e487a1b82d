// The page's `save_text_file` command: the user picks where a text file goes in the system's save
// dialog, and the text is written there as durably as the store (temporary file, flush, rename).
// The platform supplies only the dialog (GTK's file chooser, the common item dialog on Windows);
// the checks, the write and the answer are here.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "activity/command_outcome.h"
#include "activity/ports.h"

namespace corvantis::shell {

inline constexpr const char* kSaveTextFileCommand = "save_text_file";
// A file name the page proposes, in bytes of UTF-8: well under every file system's limit.
inline constexpr std::size_t kMaxSuggestedNameBytes = 200;
// The text written: an invoice of thousands of lines is a few megabytes.
inline constexpr std::size_t kMaxSavedTextBytes = 32u << 20;

// How the save dialog ended.
struct SaveDialogResult {
  // The file the user chose (an overwrite already confirmed); nothing when cancelled or failed.
  std::optional<std::filesystem::path> path;
  // Why the dialog could not be shown or gave no usable file; empty otherwise.
  std::string error;

  static SaveDialogResult chosen(std::filesystem::path file) { return {std::move(file), {}}; }
  static SaveDialogResult cancelled() { return {}; }
  static SaveDialogResult failure(std::string cause) { return {std::nullopt, std::move(cause)}; }
};

class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // Shows the system's save dialog over the program's window, proposing `suggested_name`, and
  // asks before replacing an existing file. Returns at once; `done` runs once, on the UI thread,
  // after this call has returned, when the user has answered (the UI thread's loop keeps running
  // meanwhile).
  virtual void ask(const std::string& suggested_name,
                   std::function<void(SaveDialogResult)> done) = 0;
};

inline constexpr const char* kSaveBusyError =
    "Ya hay un cuadro para guardar abierto; termine con él primero.";
inline constexpr const char* kSaveDialogError = "No se pudo abrir el cuadro para guardar: ";
inline constexpr const char* kSaveWriteError = "No se pudo guardar el archivo ";

// Why `name` is not a plain file name the page may propose; nothing when it is.
std::optional<std::string> suggested_name_problem(const std::string& name);

// The temporary file written beside `target` before it is renamed over it.
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

// Serves `save_text_file` (`suggestedName`, `text`) → the path written (UTF-8), or null when the
// user cancelled. One dialog at a time. Runs on the UI thread; `dialog` and `files` must outlive
// it.
class TextFileSaver {
 public:
  using Reply = std::function<void(const activity::CommandOutcome&)>;

  TextFileSaver(SaveDialog& dialog, activity::DurableFile& files)
      : dialog_(dialog), files_(files) {}

  // `reply` is called exactly once: at once when the arguments are refused or a dialog is
  // already open, otherwise when the dialog has ended and the file is written.
  void run(const nlohmann::json& args, Reply reply);
  bool busy() const { return busy_; }

 private:
  activity::CommandOutcome write(const std::filesystem::path& target, const std::string& text);

  SaveDialog& dialog_;
  activity::DurableFile& files_;
  bool busy_ = false;
};

class ShellCore;

// Serves `save_text_file` from `core` through `saver`, which must outlive it.
void add_save_text_file_command(ShellCore& core, TextFileSaver* saver);

}  // namespace corvantis::shell
