#pragma once

#include <httplib.h>

#include "app.h"
#include "auth_service.h"

namespace corvantis::backend {

void register_auth_routes(httplib::Server& server, App& app, AuthService& auth);

}  // namespace corvantis::backend
