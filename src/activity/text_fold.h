// The folding that private words and window titles are compared through: canonical
// decomposition, Unicode full case folding, the letters with a stroke that have no decomposition
// (ø đ ħ ı ŀ ł ŧ) to their base letter, and every combining mark removed. The page folds the same
// way (String.prototype.normalize('NFD') and its copy of the case-folding table), and
// tests/fixtures/private-word-folding.json holds the cases both halves are tested on.
//
// Coverage: the whole of Unicode as of the version the table was generated from
// (kFoldUnicodeVersion; tools/unicode/fold_table.py writes the table from the Unicode Character
// Database). Characters assigned later fold to themselves.
#pragma once

#include <string>
#include <string_view>

namespace corvantis::activity {

extern const char* const kTextFoldUnicodeVersion;

// `text` folded; invalid UTF-8 becomes U+FFFD first.
std::string fold_text(std::string_view text);

}  // namespace corvantis::activity
