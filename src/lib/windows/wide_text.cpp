#include "lib/windows/wide_text.h"

#include <windows.h>

#include "platform/windows/text.h"

namespace corvantis::shell {

std::wstring to_wide(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string to_utf8(std::wstring_view text) {
  return platform::utf16_to_utf8(text);
}

}  // namespace corvantis::shell
