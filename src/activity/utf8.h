// The one UTF-8 implementation of the program: the engine's texts, the store's writer and the
// platform layers' window texts all go through it, so they agree on what is valid.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvantis::activity {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Length of the valid UTF-8 sequence that starts at `s[i]`, or 0 when none does (a stray
// continuation byte, an overlong form, an encoded surrogate, a value past U+10FFFF, a cut-off
// sequence). ASCII bytes give 1.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

// Decodes the character at `s[i]` and moves `i` past it. An invalid sequence gives U+FFFD and
// consumes its maximal invalid prefix (at least one byte), the Unicode substitution practice.
char32_t decode_utf8(std::string_view s, std::size_t& i);

void append_utf8(std::string& out, char32_t code_point);

bool is_valid_utf8(std::string_view s);

// `s` with every invalid sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view s);

// The first `limit` code points of valid UTF-8 text.
std::string_view first_code_points(std::string_view s, std::size_t limit);

// UTF-16 code units (as Windows hands them out) to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// ISO 8859-1 bytes to UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

}  // namespace corvantis::activity
