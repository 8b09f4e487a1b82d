#include "redirects.h"

#include <algorithm>
#include <cctype>

namespace corvantis::backend {

namespace {
std::string percent_encode(const std::string& value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

// Where a prefix entry may stop: the URL goes on with a new path segment, its query or
// fragment. A prefix ending inside the host would otherwise admit other hosts
// ("http://localhost:3000*" and "http://localhost:3000.evil.test/"). A prefix that ends
// right after the port's colon admits a port number and then such a boundary.
bool continues_at_boundary(const std::string& prefix, std::string_view rest) {
  if (rest.empty()) return true;
  const char last = prefix.empty() ? '\0' : prefix.back();
  if (last == '/' || last == '?' || last == '#' || last == '&' || last == '=') return true;
  const auto scheme = prefix.find("://");
  const bool in_authority =
      scheme != std::string::npos && prefix.find('/', scheme + 3) == std::string::npos;
  if (in_authority && last == ':') {
    std::size_t digits = 0;
    while (digits < rest.size() && digits < 5 &&
           std::isdigit(static_cast<unsigned char>(rest[digits])))
      ++digits;
    if (digits == 0) return false;
    rest.remove_prefix(digits);
    if (rest.empty()) return true;
  }
  return rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace

bool redirect_allowed(const std::vector<std::string>& allow_list, const std::string& url) {
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  const std::string base = url.substr(0, url.find_first_of("?#"));
  for (const auto& entry : allow_list) {
    if (!entry.empty() && entry.back() == '*') {
      const std::string prefix = entry.substr(0, entry.size() - 1);
      if (url.compare(0, prefix.size(), prefix) != 0) continue;
      if (!continues_at_boundary(prefix, std::string_view(url).substr(prefix.size()))) continue;
      const std::string rest = base.substr(std::min(prefix.size(), base.size()));
      if (rest.find_first_of("@\\") == std::string::npos) return true;
    } else if (base == entry) {
      return true;
    }
  }
  return false;
}

std::string append_query(const std::string& url, const std::string& key, const std::string& value) {
  const auto hash = url.find('#');
  std::string base = url.substr(0, hash);
  const std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
  const char separator = base.find('?') == std::string::npos
                             ? '?'
                             : (base.back() == '?' || base.back() == '&' ? '\0' : '&');
  if (separator) base.push_back(separator);
  return base + percent_encode(key) + "=" + percent_encode(value) + fragment;
}

}  // namespace corvantis::backend
