// Private words: a window whose title contains one of the owner's words is never recorded.
// Matching is on folded text (letter case and accents ignored) and plain: a word is a piece of
// text, never a pattern.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model.h"

namespace corvantis::activity {

inline constexpr std::size_t kPrivateTitleMaxLength = 100;  // characters (code points)
inline constexpr std::size_t kPrivateTitleMaxCount = 50;

inline constexpr const char* kPrivateTitleLengthError =
    "Cada palabra privada debe tener entre 1 y 100 caracteres.";
inline constexpr const char* kPrivateTitleCountError = "Como máximo 50 palabras privadas.";

// Lower case without accents: ASCII and the Latin-1 and Latin Extended-A letters map to their
// base letter in lower case, combining accents (U+0300–U+036F) are dropped, everything else
// stays as it is. Invalid UTF-8 becomes U+FFFD.
std::string fold_text(std::string_view text);

// The list as the store keeps it: each word trimmed of white space, 1 to 100 characters, at
// most 50 words, one word per folded form (the first given wins), in ascending byte order. A
// rejection is the Spanish text of the first fault found.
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
