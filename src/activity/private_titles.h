// Private words: a window whose title contains one of the owner's words is never recorded.
// Matching is on folded text (text_fold.h: letter case and accents ignored) and plain: a word is a
// piece of text, never a pattern.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model.h"
#include "text_fold.h"

namespace corvantis::activity {

inline constexpr std::size_t kPrivateTitleMaxLength = 100;  // characters (code points)
inline constexpr std::size_t kPrivateTitleMaxCount = 50;

inline constexpr const char* kPrivateTitleLengthError =
    "Cada palabra privada debe tener entre 1 y 100 caracteres.";
inline constexpr const char* kPrivateTitleCountError = "Como máximo 50 palabras privadas.";

// The list as the store keeps it: each word trimmed of white space, 1 to 100 characters with
// something left once folded, at most 50 words, one word per folded form (the first given
// wins), in ascending byte order. A rejection is the Spanish text of the first fault found.
std::variant<std::vector<std::string>, std::string> normalize_private_titles(
    const std::vector<std::string>& words);

// Matches titles against one word list, folded once.
class PrivateTitleMatcher {
 public:
  explicit PrivateTitleMatcher(const std::vector<std::string>& words);
  bool empty() const { return folded_.empty(); }
  bool matches(std::string_view title) const;

 private:
  std::vector<std::string> folded_;
};

bool title_is_private(const Account& account, std::string_view title);

}  // namespace corvantis::activity
