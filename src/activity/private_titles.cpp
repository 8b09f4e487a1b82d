#include "private_titles.h"

#include <algorithm>
#include <set>

#include "utf8.h"

namespace corvantis::activity {

namespace {

bool is_trim_space(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0xA0 || c == 0x2007 || c == 0x202F ||
         c == 0x3000 || (c >= 0x2000 && c <= 0x200A) || c == 0xFEFF;
}

// `text` without white space at both ends.
std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool seen = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t c = decode_utf8(text, i);
    if (is_trim_space(c)) continue;
    if (!seen) begin = at;
    seen = true;
    end = i;
  }
  return seen ? text.substr(begin, end - begin) : std::string_view{};
}

std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) decode_utf8(text, i);
  return n;
}

}  // namespace

std::variant<std::vector<std::string>, std::string> normalize_private_titles(
    const std::vector<std::string>& words) {
  std::vector<std::string> kept;
  std::set<std::string> folded_seen;
  for (const auto& word : words) {
    const std::string_view trimmed = trim(word);
    const std::size_t length = code_points(trimmed);
    if (length < 1 || length > kPrivateTitleMaxLength || !is_valid_utf8(trimmed)) {
      return std::string(kPrivateTitleLengthError);
    }
    // A word of marks alone (a lone combining accent) folds to nothing, which every title
    // contains.
    std::string folded = fold_text(trimmed);
    if (folded.empty()) return std::string(kPrivateTitleLengthError);
    if (folded_seen.insert(std::move(folded)).second) kept.emplace_back(trimmed);
  }
  if (kept.size() > kPrivateTitleMaxCount) return std::string(kPrivateTitleCountError);
  std::sort(kept.begin(), kept.end());
  return kept;
}

PrivateTitleMatcher::PrivateTitleMatcher(const std::vector<std::string>& words) {
  folded_.reserve(words.size());
  for (const auto& word : words) {
    // Stores written before such words were refused may hold one; it would match every title.
    if (std::string folded = fold_text(word); !folded.empty()) folded_.push_back(std::move(folded));
  }
}

bool PrivateTitleMatcher::matches(std::string_view title) const {
  if (folded_.empty()) return false;
  const std::string folded = fold_text(title);
  return std::any_of(folded_.begin(), folded_.end(), [&](const std::string& word) {
    return folded.find(word) != std::string::npos;
  });
}

bool title_is_private(const Account& account, std::string_view title) {
  return !account.private_titles.empty() &&
         PrivateTitleMatcher(account.private_titles).matches(title);
}

}  // namespace corvantis::activity
