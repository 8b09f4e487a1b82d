#include "platform/windows/text.h"

#include "activity/utf8.h"

namespace corvantis::platform {

std::string utf16_to_utf8(std::wstring_view text) {
  // wchar_t is a UTF-16 unit on Windows; the engine's converter takes char16_t.
  const std::u16string units(text.begin(), text.end());
  return activity::utf16_to_utf8(units);
}

std::wstring_view trim_nuls(std::wstring_view text) {
  const auto first = text.find_first_not_of(L'\0');
  if (first == std::wstring_view::npos) return {};
  const auto last = text.find_last_not_of(L'\0');
  return text.substr(first, last - first + 1);
}

}  // namespace corvantis::platform
