#pragma once

#include <string>
#include <vector>

namespace corvantis::backend {

// Whether `url` may receive sign-in codes. An entry is either an exact address (its query
// and fragment ignored) or a prefix ending in '*'; a prefix never lets the rest of the
// address name another host through user info ('@') or backslashes.
bool redirect_allowed(const std::vector<std::string>& allow_list, const std::string& url);

// Adds key=value to the query of `url`, keeping its query and fragment.
std::string append_query(const std::string& url, const std::string& key, const std::string& value);

}  // namespace corvantis::backend
