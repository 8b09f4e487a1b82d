#include <gtest/gtest.h>

#include <fstream>

#include "activity/private_titles.h"
#include "activity/sampling.h"
#include "activity/utf8.h"
#include "fakes.h"
#include "test_setting.h"

namespace corvantis::activity {
namespace private_titles_test {

using namespace std::chrono;
using json = nlohmann::json;
using fakes::at;
using fakes::Engine;
using fakes::kOtherOwner;
using fakes::kOwner;

FocusSession stored(const char* id, const char* title, bool synced) {
  return {
      id,           kOwner, "Chrome", title, at("2024-05-01T10:00:00Z"), at("2024-05-01T10:01:00Z"),
      "2024-05-01", synced};
}

std::vector<std::string> ids_of(const Account& account) {
  std::vector<std::string> ids;
  for (const auto& s : account.sessions) ids.push_back(s.id);
  return ids;
}

// The cases the page's tests read too: both halves fold and match alike.
json shared_cases() {
  std::ifstream in(test_support::required_setting("CORVANTIS_SOURCE_DIR") +
                   "/tests/fixtures/private-word-folding.json");
  return json::parse(in);
}

TEST(PrivateTitles, FoldingMatchesTheSharedCases) {
  const json cases = shared_cases();
  ASSERT_FALSE(cases.at("folding").empty());
  for (const auto& c : cases.at("folding")) {
    EXPECT_EQ(fold_text(c.at("text").get<std::string>()), c.at("folded").get<std::string>())
        << c.at("why").get<std::string>();
  }
  for (const auto& c : cases.at("matching")) {
    const std::string word = c.at("word").get<std::string>();
    const std::string title = c.at("title").get<std::string>();
    EXPECT_EQ(PrivateTitleMatcher({word}).matches(title), c.at("matches").get<bool>())
        << word << " in " << title;
  }
  for (const auto& word : cases.at("refused")) {
    const auto result = normalize_private_titles({"banco", word.get<std::string>()});
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << word;
    EXPECT_EQ(std::get<std::string>(result), kPrivateTitleLengthError);
  }
}

// Folding a folded text changes nothing, for every code point: a title folded once and a word
// folded once compare alike.
TEST(PrivateTitles, FoldingIsStableOnEveryCodePoint) {
  for (char32_t c = 1; c < 0x110000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string text;
    append_utf8(text, c);
    const std::string folded = fold_text(text);
    ASSERT_TRUE(is_valid_utf8(folded)) << std::hex << static_cast<std::uint32_t>(c);
    ASSERT_EQ(fold_text(folded), folded) << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(PrivateTitles, InvalidUtf8FoldsToTheReplacementCharacter) {
  EXPECT_EQ(fold_text("BAD \xFF byte \xE2\x82"), "bad \xEF\xBF\xBD byte \xEF\xBF\xBD");
}

// A word that folds to nothing in a store written before such words were refused must not
// match every title.
TEST(PrivateTitles, WordFoldingToNothingMatchesNoTitle) {
  const PrivateTitleMatcher matcher({"\xCC\x81", "banco"});
  EXPECT_FALSE(matcher.matches("Contrato"));
  EXPECT_TRUE(matcher.matches("Mi banco"));
  EXPECT_TRUE(PrivateTitleMatcher({"\xCC\x81"}).empty());
}

TEST(PrivateTitles, ListIsTrimmedFoldedOnceAndSorted) {
  const auto out =
      normalize_private_titles({"  banco ", "Médico", "BANCO", "médico", "\xC2\xA0zeta"});
  ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(out));
  EXPECT_EQ(std::get<std::vector<std::string>>(out),
            (std::vector<std::string>{"Médico", "banco", "zeta"}));

  const std::string hundred_accented = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "é";
    return s;
  }();
  EXPECT_TRUE(std::holds_alternative<std::vector<std::string>>(
      normalize_private_titles({hundred_accented})));

  std::vector<std::string> fifty_one;
  for (int i = 0; i < 51; ++i) fifty_one.push_back("p" + std::to_string(i));
  std::vector<std::string> fifty_one_with_duplicate = fifty_one;
  fifty_one_with_duplicate.back() = "P0";

  const struct {
    std::vector<std::string> in;
    const char* error;
  } rejected[] = {
      {{"ok", ""}, kPrivateTitleLengthError},
      {{" \t "}, kPrivateTitleLengthError},
      {{hundred_accented + "x"}, kPrivateTitleLengthError},
      {fifty_one, kPrivateTitleCountError},
  };
  for (const auto& r : rejected) {
    const auto result = normalize_private_titles(r.in);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), r.error);
  }
  EXPECT_TRUE(std::holds_alternative<std::vector<std::string>>(
      normalize_private_titles(fifty_one_with_duplicate)));
}

TEST(PrivateTitles, MatchingTitleIsNeverRecordedButTheAppIsStillDetected) {
  Engine e;
  e.bind(kOwner, {"Chrome"});
  e.ok("set_private_titles", {{"titles", {"banco"}}, {"ownerId", kOwner}});
  const UtcTime t0 = e.clock.t;
  // An allowed window records; a private one closes it; the new app is detected all the same.
  for (int i = 0; i <= 4; ++i) {
    run_sample(*e.tracker, ForegroundWindow{"Chrome", "Correo"}, t0 + seconds(2 * i), 0.0);
  }
  EXPECT_TRUE(
      run_sample(*e.tracker, ForegroundWindow{"Chrome", "Mi BANCÓ — Chrome"}, t0 + 10s, 0.0));
  EXPECT_FALSE(e.state().active_session);
  ASSERT_EQ(e.account().sessions.size(), 1u);
  EXPECT_EQ(e.account().sessions[0].window_title, "Correo");
  for (int i = 6; i <= 10; ++i) {
    run_sample(*e.tracker, ForegroundWindow{"Chrome", "banco.com"}, t0 + seconds(2 * i), 0.0);
    run_sample(*e.tracker, ForegroundWindow{"Firefox", "Banco"}, t0 + seconds(2 * i + 1), 0.0);
  }
  EXPECT_FALSE(e.state().active_session);
  EXPECT_EQ(e.account().sessions.size(), 1u);
  EXPECT_TRUE(e.account().detected_apps.contains("Firefox"));
}

TEST(PrivateTitles, SettingDeletesUnsentMatchingSessionsAndTheOneInProgress) {
  Engine e;
  e.bind(kOwner, {"Chrome"});
  Account& account = e.account();
  account.sessions = {stored("a", "Banco — extracto", true), stored("b", "Contrato", false),
                      stored("c", "mi banco", false), stored("d", "BANCO", false)};
  const UtcTime t0 = e.clock.t;
  run_sample(*e.tracker, ForegroundWindow{"Chrome", "Bancó en línea"}, t0, 0.0);
  ASSERT_TRUE(e.state().active_session);

  EXPECT_EQ(e.ok("set_private_titles", {{"titles", {"banco", " Salud "}}, {"ownerId", kOwner}}), 2);
  EXPECT_EQ(ids_of(account), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(e.state().active_session);
  EXPECT_EQ(e.ok("get_private_titles"), json({"Salud", "banco"}));
  EXPECT_EQ(e.saved_data().accounts.at(kOwner).private_titles,
            (std::vector<std::string>{"Salud", "banco"}));
  // Emptying the list deletes nothing.
  EXPECT_EQ(e.ok("set_private_titles", {{"titles", json::array()}, {"ownerId", kOwner}}), 0);
  EXPECT_EQ(e.ok("get_private_titles"), json::array());
}

TEST(PrivateTitles, RejectionsChangeNothing) {
  Engine e;
  EXPECT_EQ(e.ok("get_private_titles"), json::array());
  e.bind(kOwner, {"Chrome"});
  e.ok("set_private_titles", {{"titles", {"banco"}}, {"ownerId", kOwner}});
  const struct {
    json args;
    const char* text;
  } cases[] = {
      {{{"titles", {"salud"}}, {"ownerId", kOtherOwner}}, "La cuenta de captura cambió"},
      {{{"titles", {"salud", ""}}, {"ownerId", kOwner}}, kPrivateTitleLengthError},
      {{{"titles", "banco"}, {"ownerId", kOwner}},
       "invalid args `titles` for command `set_private_titles`: invalid type: string \"banco\", "
       "expected a sequence"},
      {{{"titles", {"banco", 3}}, {"ownerId", kOwner}},
       "invalid args `titles` for command `set_private_titles`: invalid type: integer `3`, "
       "expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(e.rejected("set_private_titles", c.args), c.text);
  EXPECT_EQ(e.ok("get_private_titles"), json({"banco"}));
}

TEST(PrivateTitles, FailedSaveRestoresTheListAndEverySessionInPlace) {
  Engine e;
  e.bind(kOwner, {"Chrome"});
  e.ok("set_private_titles", {{"titles", {"salud"}}, {"ownerId", kOwner}});
  Account& account = e.account();
  account.sessions = {stored("a", "banco 1", false), stored("b", "Contrato", false),
                      stored("c", "banco 2", false), stored("d", "Acta", true),
                      stored("e", "banco 3", false)};
  const Account before = account;
  run_sample(*e.tracker, ForegroundWindow{"Chrome", "banco 4"}, e.clock.t, 0.0);
  const auto active = e.state().active_session;
  ASSERT_TRUE(active);

  e.files.write_error = "Disk quota exceeded (os error 122)";
  EXPECT_EQ(e.rejected("set_private_titles", {{"titles", {"banco"}}, {"ownerId", kOwner}}),
            "No se pudo guardar la actividad local: Disk quota exceeded (os error 122)");
  EXPECT_EQ(account, before);
  EXPECT_EQ(e.state().active_session, active);
}

TEST(PrivateTitles, StoreKeepsTheListAndLoadsFilesWithoutIt) {
  Engine e;
  e.bind(kOwner, {"Chrome"});
  e.ok("set_private_titles", {{"titles", {"banco", "Médico"}}, {"ownerId", kOwner}});
  const std::string file = e.saved_file();
  EXPECT_NE(file.find(R"("paused":false,"private_titles":["Médico","banco"]})"), std::string::npos)
      << file;
  Engine reloaded(file);
  EXPECT_EQ(reloaded.account().private_titles, (std::vector<std::string>{"Médico", "banco"}));

  const auto bad =
      parse_disk_data(R"({"accounts":{"a":{"sessions":[],"allowed_apps":[],"detected_apps":[],)"
                      R"("onboarding_completed":false,"paused":false,"private_titles":[1]}}})");
  EXPECT_FALSE(bad.data);
  EXPECT_NE(bad.error.find("private_titles"), std::string::npos) << bad.error;
}

}  // namespace private_titles_test
}  // namespace corvantis::activity
