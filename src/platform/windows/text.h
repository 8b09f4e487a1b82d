#pragma once

#include <string>
#include <string_view>

namespace corvantis::platform {

// UTF-16 (as Windows hands it out) to UTF-8. Window titles and version resources may carry
// unpaired surrogates; each one becomes U+FFFD instead of failing the whole conversion.
std::string utf16_to_utf8(std::wstring_view text);

// Removes NUL characters from both ends. Version-resource strings often carry the terminating
// NUL inside their reported length, and some are padded with more.
std::wstring_view trim_nuls(std::wstring_view text);

}  // namespace corvantis::platform
