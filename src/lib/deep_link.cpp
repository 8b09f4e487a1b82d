#include "deep_link.h"

#include <algorithm>
#include <cctype>

namespace corvantis::shell {

namespace {

bool is_control_or_space(unsigned char c) {
  return c <= 0x20 || c == 0x7f;
}

bool forbidden_in_host(unsigned char c) {
  switch (c) {
    case '<':
    case '>':
    case '^':
    case '|':
    case '\\':
    case '%':
      return true;
    default:
      return is_control_or_space(c);
  }
}

}  // namespace

std::optional<std::string> absolute_url_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
    return std::nullopt;
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string scheme;
  for (unsigned char c : text.substr(0, colon)) {
    if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    scheme.push_back(static_cast<char>(std::tolower(c)));
  }
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    if (std::any_of(authority.begin(), authority.end(),
                    [](unsigned char c) { return forbidden_in_host(c); }))
      return std::nullopt;
  }
  return scheme;
}

std::optional<std::vector<std::string>> current_deep_link(const std::vector<std::string>& args,
                                                          std::string_view scheme) {
  if (args.size() != 1) return std::nullopt;
  auto found = absolute_url_scheme(args.front());
  if (!found || *found != scheme) return std::nullopt;
  return std::vector<std::string>{args.front()};
}

}  // namespace corvantis::shell
