#include "lib/save_text_file.h"

#include <memory>
#include <string_view>
#include <system_error>

#include "activity/command_args.h"
#include "lib/shell_core.h"

namespace corvantis::shell {

using activity::CommandOutcome;

namespace {

std::string utf8_path(const std::filesystem::path& path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

std::optional<std::string> suggested_name_problem(const std::string& name) {
  if (name.empty()) return "el nombre está vacío.";
  if (name.size() > kMaxSuggestedNameBytes)
    return "el nombre es demasiado largo (más de " + std::to_string(kMaxSuggestedNameBytes) +
           " bytes).";
  if (name == "." || name == "..") return "«" + name + "» no es un nombre de archivo.";
  for (unsigned char c : name) {
    if (c == '/' || c == '\\') return "el nombre no puede incluir carpetas («/» o «\\»).";
    if (c < 0x20 || c == 0x7f) return "el nombre no puede contener caracteres de control.";
    // Windows refuses these in a file name; the page proposes the same names on every system.
    if (std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
      return "el nombre no puede contener ninguno de < > : \" | ? *";
  }
  if (name.back() == ' ' || name.back() == '.')
    return "el nombre no puede terminar en espacio ni en punto.";
  return std::nullopt;
}

std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
  std::filesystem::path name = ".";
  name += target.filename().native();
  name += ".tmp";
  return target.parent_path() / name;
}

void TextFileSaver::run(const nlohmann::json& args, Reply reply) {
  activity::CommandArgs decoder(kSaveTextFileCommand, args);
  auto name = decoder.text("suggestedName");
  auto text = decoder.text("text");
  if (decoder.failed()) return reply(decoder.rejection());
  if (auto problem = suggested_name_problem(*name))
    return reply(CommandOutcome::reject("Nombre de archivo no válido: " + *problem));
  if (text->size() > kMaxSavedTextBytes)
    return reply(CommandOutcome::reject("El texto es demasiado grande para guardarlo (más de " +
                                        std::to_string(kMaxSavedTextBytes >> 20) + " MiB)."));
  if (busy_) return reply(CommandOutcome::reject(kSaveBusyError));

  busy_ = true;
  // The text waits for the dialog without a copy.
  auto held = std::make_shared<std::string>(std::move(*text));
  dialog_.ask(*name, [this, held, reply = std::move(reply)](SaveDialogResult result) {
    busy_ = false;
    if (!result.error.empty())
      return reply(CommandOutcome::reject(kSaveDialogError + result.error));
    if (!result.path) return reply(CommandOutcome::success(nullptr));
    reply(write(*result.path, *held));
  });
}

CommandOutcome TextFileSaver::write(const std::filesystem::path& target, const std::string& text) {
  const std::filesystem::path tmp = temporary_sibling(target);
  auto result = files_.write_replace(tmp, target, text);
  if (result.status == activity::ReplaceResult::Status::failed) {
    // The target keeps what it held; the half-written temporary file goes.
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return CommandOutcome::reject(kSaveWriteError + utf8_path(target) + ": " + result.cause);
  }
  // `unflushed`: the file holds the text; only the folder's record of the rename might not
  // survive a power cut, which no user can act on.
  return CommandOutcome::success(utf8_path(target));
}

void add_save_text_file_command(ShellCore& core, TextFileSaver* saver) {
  core.add_async_shell_command(kSaveTextFileCommand,
                               [saver](const nlohmann::json& args, ShellCore::Done done) {
                                 saver->run(args, std::move(done));
                               });
}

}  // namespace corvantis::shell
