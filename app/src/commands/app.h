#pragma once
// The application-level commands: app_status, cancel_job, close_app and cancel_update_exit.

#include "commands/router.h"

namespace varelune::commands {

// The reply text of app_status.
std::string app_status_json();

void bind_app(Router& router);

}  // namespace varelune::commands
