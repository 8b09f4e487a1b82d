#include "private_titles.h"

#include <algorithm>
#include <set>

#include "utf8.h"

namespace corvantis::activity {

namespace {

// U+00C0–U+017F folded: the base letter in lower case for accented Latin letters (Ø, Đ, Ħ, Ł,
// Ŧ too, which have no decomposition), the lower-case form for the rest (Æ → æ), and the
// character itself where it has none (×, ß).
constexpr char16_t kLatinFold[0x180 - 0xC0] = {
    0x0061, 0x0061, 0x0061, 0x0061, 0x0061, 0x0061, 0x00E6, 0x0063, 0x0065, 0x0065, 0x0065, 0x0065,
    0x0069, 0x0069, 0x0069, 0x0069, 0x00F0, 0x006E, 0x006F, 0x006F, 0x006F, 0x006F, 0x006F, 0x00D7,
    0x006F, 0x0075, 0x0075, 0x0075, 0x0075, 0x0079, 0x00FE, 0x00DF, 0x0061, 0x0061, 0x0061, 0x0061,
    0x0061, 0x0061, 0x00E6, 0x0063, 0x0065, 0x0065, 0x0065, 0x0065, 0x0069, 0x0069, 0x0069, 0x0069,
    0x00F0, 0x006E, 0x006F, 0x006F, 0x006F, 0x006F, 0x006F, 0x00F7, 0x006F, 0x0075, 0x0075, 0x0075,
    0x0075, 0x0079, 0x00FE, 0x0079, 0x0061, 0x0061, 0x0061, 0x0061, 0x0061, 0x0061, 0x0063, 0x0063,
    0x0063, 0x0063, 0x0063, 0x0063, 0x0063, 0x0063, 0x0064, 0x0064, 0x0064, 0x0064, 0x0065, 0x0065,
    0x0065, 0x0065, 0x0065, 0x0065, 0x0065, 0x0065, 0x0065, 0x0065, 0x0067, 0x0067, 0x0067, 0x0067,
    0x0067, 0x0067, 0x0067, 0x0067, 0x0068, 0x0068, 0x0068, 0x0068, 0x0069, 0x0069, 0x0069, 0x0069,
    0x0069, 0x0069, 0x0069, 0x0069, 0x0069, 0x0069, 0x0133, 0x0133, 0x006A, 0x006A, 0x006B, 0x006B,
    0x0138, 0x006C, 0x006C, 0x006C, 0x006C, 0x006C, 0x006C, 0x006C, 0x006C, 0x006C, 0x006C, 0x006E,
    0x006E, 0x006E, 0x006E, 0x006E, 0x006E, 0x0149, 0x014B, 0x014B, 0x006F, 0x006F, 0x006F, 0x006F,
    0x006F, 0x006F, 0x0153, 0x0153, 0x0072, 0x0072, 0x0072, 0x0072, 0x0072, 0x0072, 0x0073, 0x0073,
    0x0073, 0x0073, 0x0073, 0x0073, 0x0073, 0x0073, 0x0074, 0x0074, 0x0074, 0x0074, 0x0074, 0x0074,
    0x0075, 0x0075, 0x0075, 0x0075, 0x0075, 0x0075, 0x0075, 0x0075, 0x0075, 0x0075, 0x0075, 0x0075,
    0x0077, 0x0077, 0x0079, 0x0079, 0x0079, 0x007A, 0x007A, 0x007A, 0x007A, 0x007A, 0x007A, 0x0073,
};

char32_t fold_code_point(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + ('a' - 'A');
  if (c >= 0xC0 && c < 0x180) return kLatinFold[c - 0xC0];
  return c;
}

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

std::string fold_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + ('a' - 'A'))
                                               : static_cast<char>(byte));
      ++i;
      continue;
    }
    const char32_t c = decode_utf8(text, i);
    if (c >= 0x300 && c <= 0x36F) continue;  // combining accents of decomposed text
    append_utf8(out, fold_code_point(c));
  }
  return out;
}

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
    if (folded_seen.insert(fold_text(trimmed)).second) kept.emplace_back(trimmed);
  }
  if (kept.size() > kPrivateTitleMaxCount) return std::string(kPrivateTitleCountError);
  std::sort(kept.begin(), kept.end());
  return kept;
}

PrivateTitleMatcher::PrivateTitleMatcher(const std::vector<std::string>& words) {
  folded_.reserve(words.size());
  for (const auto& word : words) folded_.push_back(fold_text(word));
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
