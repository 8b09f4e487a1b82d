#pragma once

#include <httplib.h>

#include "app.h"

namespace corvantis::backend {

void register_auth_routes(httplib::Server& server, App& app);

}  // namespace corvantis::backend
