#pragma once

#include <string>

namespace corvantis::backend {

// The local stand-in for an identity provider's sign-in page.
std::string login_page_html(const std::string& provider, const std::string& flow_id,
                            const std::string& email, const std::string& error);
std::string message_page_html(const std::string& title, const std::string& message);

}  // namespace corvantis::backend
