// `save_text_file` as both shells serve it: the page's call through the shell core, a test dialog
// in place of GTK's file chooser or the common item dialog, and the durable write (in memory, and
// on the real file system for the temporary file's fate).
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "activity/tests/fakes.h"
#include "lib/app_context.h"
#include "lib/save_text_file.h"
#include "lib/shell_core.h"
#include "platform/linux/durable_file.h"

namespace corvantis::shell {
namespace save_text_file_test {

namespace fs = std::filesystem;
using activity::fakes::FakeClock;
using activity::fakes::kFolder;
using activity::fakes::MemoryFiles;
using activity::fakes::SeqRandom;
using nlohmann::json;

// Stands in for the system's dialog: records what was proposed and answers when the test says.
class TestDialog final : public SaveDialog {
 public:
  std::vector<std::string> proposed;
  std::function<void(SaveDialogResult)> pending;

  void ask(const std::string& suggested_name, std::function<void(SaveDialogResult)> done) override {
    proposed.push_back(suggested_name);
    pending = std::move(done);
  }
  void answer(SaveDialogResult result) {
    ASSERT_TRUE(pending) << "no dialog is open";
    auto done = std::move(pending);
    pending = nullptr;
    done(std::move(result));
  }
};

class QuietHost final : public WebViewHost {
 public:
  void evaluate_script(const std::string&) override {}
  void post_to_ui(std::function<void()> task) override { task(); }
  std::optional<std::string> open_external(const std::string&) override { return std::nullopt; }
  void present_window() override {}
};

constexpr const char* kPage = "corvantis://localhost/index.html";
const fs::path kChosen = "/home/abogada/Facturas/FAC-0042.txt";

class SaveTextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests need only the call key and the origin; the page is a stand-in.
    const std::string index = "<html></html>";
    std::size_t size = BrotliEncoderMaxCompressedSize(index.size()) + 16;
    page_.resize(size);
    ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, index.size(),
                                      reinterpret_cast<const std::uint8_t*>(index.data()), &size,
                                      page_.data()));
    page_.resize(size);
    const EmbeddedAsset table[] = {{"/index.html", page_.data(), page_.size(), index.size()}};
    std::uint8_t key[32] = {};
    auto built = build_app_context("http://127.0.0.1:54321", table, key);
    ASSERT_TRUE(built.context) << built.error;
    context_ = std::move(built.context);
  }

  ShellCore& ready_core() {
    core_ = std::make_unique<ShellCore>(*context_, host_, std::vector<std::string>{});
    add_save_text_file_command(*core_, &saver_);
    EngineServices services{kFolder,
                            "",
                            store_files_,
                            clock_,
                            random_,
                            [](activity::ActivityTracker&, std::function<void()>) {
                              return std::optional<std::string>();
                            }};
    EXPECT_EQ(core_->setup(services), std::nullopt);
    return *core_;
  }

  void post(ShellCore& core, const std::string& cmd, json args, const std::string& page = kPage) {
    json message = {{"key", context_->call_key}, {"cmd", cmd}, {"args", std::move(args)}};
    core.on_message(message.dump(), page,
                    [this](const std::string& text) { replies_.push_back(json::parse(text)); });
  }

  std::vector<unsigned char> page_;
  std::unique_ptr<AppContext> context_;
  QuietHost host_;
  TestDialog dialog_;
  MemoryFiles files_;
  MemoryFiles store_files_;
  FakeClock clock_;
  SeqRandom random_;
  TextFileSaver saver_{dialog_, files_};
  std::unique_ptr<ShellCore> core_;
  std::vector<json> replies_;
};

TEST_F(SaveTextFileTest, AnswersWhenTheDialogEndsWithThePathNullOrASpanishError) {
  ShellCore& core = ready_core();
  const std::string ledes = "LEDES1998B[]\nINVOICE_DATE|...[]\n";

  // Chosen: the reply waits for the dialog, and other calls are served meanwhile.
  post(core, "save_text_file", {{"suggestedName", "FAC-0042.txt"}, {"text", ledes}});
  EXPECT_TRUE(replies_.empty());
  EXPECT_EQ(dialog_.proposed, std::vector<std::string>{"FAC-0042.txt"});
  post(core, "get_capture_status", json::object());
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_EQ(replies_[0]["ok"], true);
  // A second dialog is not stacked on the first.
  post(core, "save_text_file", {{"suggestedName", "otra.txt"}, {"text", "x"}});
  ASSERT_EQ(replies_.size(), 2u);
  EXPECT_EQ(replies_[1], json({{"ok", false}, {"error", kSaveBusyError}}));
  EXPECT_EQ(dialog_.proposed.size(), 1u);

  dialog_.answer(SaveDialogResult::chosen(kChosen));
  ASSERT_EQ(replies_.size(), 3u);
  EXPECT_EQ(replies_[2], json({{"ok", true}, {"value", kChosen.string()}}));
  EXPECT_EQ(files_.files.at(kChosen), ledes);

  // Cancelled: null, nothing written.
  files_.files.clear();
  post(core, "save_text_file", {{"suggestedName", "FAC-0042.txt"}, {"text", ledes}});
  dialog_.answer(SaveDialogResult::cancelled());
  ASSERT_EQ(replies_.size(), 4u);
  EXPECT_EQ(replies_[3], json({{"ok", true}, {"value", nullptr}}));
  EXPECT_TRUE(files_.files.empty());

  // A failing write names the file and the cause; the next call opens a dialog again.
  files_.write_error = "No queda espacio en el dispositivo (os error 28)";
  post(core, "save_text_file", {{"suggestedName", "FAC-0042.txt"}, {"text", ledes}});
  dialog_.answer(SaveDialogResult::chosen(kChosen));
  ASSERT_EQ(replies_.size(), 5u);
  EXPECT_EQ(replies_[4],
            json({{"ok", false},
                  {"error",
                   "No se pudo guardar el archivo /home/abogada/Facturas/FAC-0042.txt: "
                   "No queda espacio en el dispositivo (os error 28)"}}));
  EXPECT_FALSE(files_.files.count(kChosen));

  // A dialog that cannot be shown.
  post(core, "save_text_file", {{"suggestedName", "FAC-0042.txt"}, {"text", ledes}});
  dialog_.answer(SaveDialogResult::failure("no hay ventana"));
  ASSERT_EQ(replies_.size(), 6u);
  EXPECT_EQ(replies_[5]["error"], std::string(kSaveDialogError) + "no hay ventana");
  EXPECT_FALSE(saver_.busy());
}

TEST_F(SaveTextFileTest, BadArgumentsAndOtherOriginsAreRefusedWithoutADialog) {
  ShellCore& core = ready_core();
  struct Case {
    json args;
    std::string error_part;
  } cases[] = {
      {{{"text", "x"}}, "missing required key suggestedName"},
      {{{"suggestedName", "a.txt"}}, "missing required key text"},
      {{{"suggestedName", "a.txt"}, {"text", 5}}, "invalid args `text`"},
      {{{"suggestedName", nullptr}, {"text", "x"}}, "invalid args `suggestedName`"},
      {{{"suggestedName", ""}, {"text", "x"}}, "el nombre está vacío"},
      {{{"suggestedName", "../a.txt"}, {"text", "x"}}, "no puede incluir carpetas"},
      {{{"suggestedName", "/etc/passwd"}, {"text", "x"}}, "no puede incluir carpetas"},
      {{{"suggestedName", "Facturas\\a.txt"}, {"text", "x"}}, "no puede incluir carpetas"},
      {{{"suggestedName", ".."}, {"text", "x"}}, "no es un nombre de archivo"},
      {{{"suggestedName", "a\nb.txt"}, {"text", "x"}}, "caracteres de control"},
      {{{"suggestedName", "a?.txt"}, {"text", "x"}}, "ninguno de"},
      {{{"suggestedName", "a.txt."}, {"text", "x"}}, "no puede terminar"},
      {{{"suggestedName", std::string(kMaxSuggestedNameBytes + 1, 'a')}, {"text", "x"}},
       "demasiado largo"},
  };
  for (const auto& c : cases) {
    replies_.clear();
    post(core, "save_text_file", c.args);
    ASSERT_EQ(replies_.size(), 1u) << c.args.dump().substr(0, 80);
    EXPECT_EQ(replies_[0]["ok"], false);
    EXPECT_NE(replies_[0]["error"].get<std::string>().find(c.error_part), std::string::npos)
        << replies_[0]["error"];
  }
  // The size bound, asked of the saver itself (the page's message would be 32 MiB of JSON).
  std::vector<activity::CommandOutcome> direct;
  saver_.run({{"suggestedName", "a.txt"}, {"text", std::string(kMaxSavedTextBytes + 1, 'x')}},
             [&direct](const activity::CommandOutcome& o) { direct.push_back(o); });
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_NE(direct[0].value.get<std::string>().find("demasiado grande"), std::string::npos);
  // Names with accents and spaces are plain names, and the longest allowed passes.
  for (std::string ok :
       {std::string("Factura Núñez 2026.csv"), std::string(kMaxSuggestedNameBytes, 'a')})
    EXPECT_EQ(suggested_name_problem(ok), std::nullopt) << ok;

  replies_.clear();
  post(core, "save_text_file", {{"suggestedName", "a.txt"}, {"text", "x"}},
       "https://evil.example/");
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_EQ(replies_[0]["error"],
            "Command save_text_file not allowed on origin https://evil.example/");
  EXPECT_TRUE(dialog_.proposed.empty());
  EXPECT_FALSE(saver_.busy());
}

TEST_F(SaveTextFileTest, OnlyGrantedShellCommandsAnswerLater) {
  EXPECT_TRUE(shell_command_granted("save_text_file"));
  EXPECT_FALSE(shell_command_granted("SAVE_TEXT_FILE"));
  ShellCore& core = ready_core();
  bool ran = false;
  core.add_async_shell_command("delete_file", [&ran](const json&, ShellCore::Done done) {
    ran = true;
    done(activity::CommandOutcome::success(nullptr));
  });
  post(core, "delete_file", json::object());
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_EQ(replies_[0]["error"], "Command delete_file not allowed by ACL");
  EXPECT_FALSE(ran);
}

// The real durable layer: the file holds the text, no temporary file stays behind, and a write
// that fails leaves the existing target and no temporary file.
TEST(SaveTextFileOnDisk, WritesDurablyAndCleansUpAfterAFailure) {
  const fs::path folder =
      fs::temp_directory_path() / ("corvantis-save-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  platform::LinuxDurableFile files;
  TestDialog dialog;
  TextFileSaver saver(dialog, files);
  std::vector<activity::CommandOutcome> outcomes;
  auto reply = [&outcomes](const activity::CommandOutcome& o) { outcomes.push_back(o); };
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };

  const fs::path target = folder / "Factura Núñez.csv";
  { std::ofstream(target) << "anterior"; }
  saver.run({{"suggestedName", "Factura Núñez.csv"},
             {"text",
              "\xEF\xBB\xBF"
              "a;b\n1,5;2\n"}},
            reply);
  dialog.answer(SaveDialogResult::chosen(target));
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_TRUE(outcomes[0].ok) << outcomes[0].value;
  EXPECT_EQ(outcomes[0].value, (folder / "Factura Núñez.csv").string());
  EXPECT_EQ(read(target),
            "\xEF\xBB\xBF"
            "a;b\n1,5;2\n");

  // The chosen name is a folder: the rename fails after the temporary file was written.
  const fs::path busy = folder / "carpeta";
  fs::create_directories(busy / "dentro");
  saver.run({{"suggestedName", "carpeta"}, {"text", "texto"}}, reply);
  dialog.answer(SaveDialogResult::chosen(busy));
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_FALSE(outcomes[1].ok);
  EXPECT_EQ(outcomes[1].value.get<std::string>().rfind(
                std::string(kSaveWriteError) + busy.string() + ": ", 0),
            0u)
      << outcomes[1].value;
  EXPECT_TRUE(fs::is_directory(busy / "dentro"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Factura Núñez.csv", "carpeta"}));
  fs::remove_all(folder);
}

}  // namespace save_text_file_test
}  // namespace corvantis::shell
