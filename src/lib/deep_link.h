// Start-up deep link: the one command-line argument that is a URL of our own scheme.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvantis::shell {

// The scheme of an absolute URL, lower-cased, or nothing when the text is not one.
std::optional<std::string> absolute_url_scheme(std::string_view text);

// `args` are the arguments after the program path. The current link is set only when there
// is exactly one argument and it is an absolute URL of `scheme`.
std::optional<std::vector<std::string>> current_deep_link(const std::vector<std::string>& args,
                                                          std::string_view scheme);

}  // namespace corvantis::shell
