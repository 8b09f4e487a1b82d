#include "text_fold.h"

#include <algorithm>
#include <cstdint>

#include "utf8.h"

namespace corvantis::activity {

namespace {

// Every `step`-th code point from `first`, `count` of them, folds either to itself plus `value`
// (`text` false) or to the `value >> 24` code points of kFoldTexts from `value & 0xFFFFFF`
// (`text` true; none for a mark). Code points between a run's members fold to themselves.
struct FoldRun {
  char32_t first;
  std::uint16_t count;
  std::uint8_t step;
  bool text;
  std::int32_t value;
};

#include "text_fold_table.inc"

// Hangul syllables decompose arithmetically (Unicode §3.12) into two or three jamo, which are
// letters: nothing to fold further.
constexpr char32_t kHangulFirst = 0xAC00;
constexpr char32_t kHangulLast = 0xD7A3;

void append_hangul(std::string& out, char32_t c) {
  const char32_t index = c - kHangulFirst;
  append_utf8(out, 0x1100 + index / (21 * 28));
  append_utf8(out, 0x1161 + (index % (21 * 28)) / 28);
  if (index % 28 != 0) append_utf8(out, 0x11A7 + index % 28);
}

void append_folded(std::string& out, char32_t c) {
  if (c >= kHangulFirst && c <= kHangulLast) return append_hangul(out, c);
  const auto* end = std::end(kFoldRuns);
  const auto* run = std::upper_bound(std::begin(kFoldRuns), end, c,
                                     [](char32_t c, const FoldRun& r) { return c < r.first; });
  if (run != std::begin(kFoldRuns)) {
    --run;
    const char32_t offset = c - run->first;
    if (offset % run->step == 0 && offset / run->step < run->count) {
      if (!run->text) return append_utf8(out, static_cast<char32_t>(c + run->value));
      const auto at = static_cast<std::size_t>(run->value & 0xFFFFFF);
      const auto length = static_cast<std::size_t>(run->value >> 24);
      for (std::size_t i = at; i < at + length; ++i) append_utf8(out, kFoldTexts[i]);
      return;
    }
  }
  append_utf8(out, c);
}

}  // namespace

const char* const kTextFoldUnicodeVersion = kFoldUnicodeVersion;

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
    append_folded(out, decode_utf8(text, i));
  }
  return out;
}

}  // namespace corvantis::activity
