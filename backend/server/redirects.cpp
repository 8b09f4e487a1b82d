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
