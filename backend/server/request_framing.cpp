#include "request_framing.h"

#include <cctype>
#include <string>

namespace corvantis::backend {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool contains_ignoring_case(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
    if (equals_ignoring_case(text.substr(i, word.size()), word)) return true;
  return false;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Digits only, no larger than `limit` + 1 (enough to tell "too large").
bool parse_decimal(std::string_view s, std::size_t limit, std::size_t& out) {
  if (s.empty()) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    if (out <= limit) out = out * 10 + static_cast<std::size_t>(c - '0');
  }
  return true;
}

enum class Chunked { incomplete, complete, invalid, too_large };

// The end of a chunked body that starts at `pos`.
Chunked chunked_end(std::string_view bytes, std::size_t pos, std::size_t max_body,
                    std::size_t& end) {
  std::size_t total = 0;
  for (;;) {
    const auto eol = bytes.find("\r\n", pos);
    if (eol == std::string_view::npos)
      return bytes.size() - pos > 1024 ? Chunked::invalid : Chunked::incomplete;
    std::string_view line = bytes.substr(pos, eol - pos);
    line = trim(line.substr(0, line.find(';')));
    if (line.empty() || line.size() > 16) return Chunked::invalid;
    std::size_t size = 0;
    for (char c : line) {
      const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                    : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                : -1;
      if (v < 0) return Chunked::invalid;
      size = size * 16 + static_cast<std::size_t>(v);
      if (size > max_body) return Chunked::too_large;
    }
    pos = eol + 2;
    if (size == 0) {
      // Trailer lines, then an empty line.
      for (;;) {
        const auto next = bytes.find("\r\n", pos);
        if (next == std::string_view::npos)
          return bytes.size() - pos > 8192 ? Chunked::invalid : Chunked::incomplete;
        if (next == pos) {
          end = pos + 2;
          return Chunked::complete;
        }
        pos = next + 2;
      }
    }
    total += size;
    if (total > max_body) return Chunked::too_large;
    if (bytes.size() < pos + size + 2) return Chunked::incomplete;
    if (bytes.substr(pos + size, 2) != "\r\n") return Chunked::invalid;
    pos += size + 2;
  }
}

}  // namespace

RequestFrame frame_request(std::string_view bytes, std::size_t max_body) {
  RequestFrame frame;
  const auto head_end = bytes.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return frame;
  frame.head_done = true;
  const std::size_t body_start = head_end + 4;

  bool chunked = false;
  bool has_length = false;
  bool bad_length = false;
  std::size_t length = 0;
  std::size_t pos = bytes.find("\r\n");
  while (pos < head_end) {
    const std::size_t start = pos + 2;
    const std::size_t eol = bytes.find("\r\n", start);
    const std::string_view line = bytes.substr(start, eol - start);
    pos = eol;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (equals_ignoring_case(name, "content-length")) {
      std::size_t n = 0;
      // Two different lengths cannot both be believed.
      if (!parse_decimal(value, max_body, n) || (has_length && n != length)) bad_length = true;
      has_length = true;
      length = n;
    } else if (equals_ignoring_case(name, "transfer-encoding")) {
      chunked = chunked || contains_ignoring_case(value, "chunked");
    } else if (equals_ignoring_case(name, "expect")) {
      frame.expects_continue = equals_ignoring_case(value, "100-continue");
    }
  }

  if (chunked) {
    if (has_length) {
      frame.state = RequestFrame::State::refused;
      frame.end = body_start;
      return frame;
    }
    std::size_t end = 0;
    switch (chunked_end(bytes, body_start, max_body, end)) {
      case Chunked::incomplete:
        return frame;
      case Chunked::complete:
        frame.state = RequestFrame::State::complete;
        frame.end = end;
        return frame;
      case Chunked::invalid:
      case Chunked::too_large:
        frame.state = RequestFrame::State::refused;
        frame.end = body_start;
        return frame;
    }
  }
  if (bad_length || (has_length && length > max_body)) {
    frame.state = RequestFrame::State::refused;
    frame.end = body_start;
    return frame;
  }
  if (bytes.size() - body_start < length) return frame;
  frame.state = RequestFrame::State::complete;
  frame.end = body_start + length;
  return frame;
}

}  // namespace corvantis::backend
