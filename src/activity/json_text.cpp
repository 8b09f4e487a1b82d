#include "json_text.h"

#include <array>
#include <cstdint>

#include "utf8.h"

namespace corvantis::activity {

namespace {

// 0: copied as is; 1: needs an escape; 2: starts a multi-byte sequence (or is invalid).
constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> c{};
  for (int i = 0; i < 0x20; ++i) c[static_cast<std::size_t>(i)] = 1;
  c['"'] = 1;
  c['\\'] = 1;
  for (int i = 0x80; i < 0x100; ++i) c[static_cast<std::size_t>(i)] = 2;
  return c;
}
constexpr std::array<std::uint8_t, 256> kClass = make_classes();

}  // namespace

std::optional<std::size_t> append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run_start = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    const std::uint8_t cls = kClass[b];
    if (cls == 0) {
      ++i;
      continue;
    }
    if (cls == 2) {
      const std::size_t len = utf8_sequence_length(s, i);
      if (len == 0) return i;
      i += len;
      continue;
    }
    out.append(s.data() + run_start, i - run_start);
    switch (b) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0x0f]};
        out.append(esc, 6);
      }
    }
    ++i;
    run_start = i;
  }
  out.append(s.data() + run_start, s.size() - run_start);
  out.push_back('"');
  return std::nullopt;
}

}  // namespace corvantis::activity
