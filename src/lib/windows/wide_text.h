// UTF-8 (the shell core's texts) to UTF-16 (what Win32 and WebView2 take), and back.
#pragma once

#include <string>
#include <string_view>

namespace corvantis::shell {

// Invalid UTF-8 sequences become U+FFFD.
std::wstring to_wide(std::string_view text);
std::string to_utf8(std::wstring_view text);

}  // namespace corvantis::shell
