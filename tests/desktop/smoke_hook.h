// Test-only additions to the `orvane` program, compiled into the `orvane-smoke` build alone
// (ORVANE_SMOKE): the shipped program has none of this.
//
//   wrap_router  adds the test commands smoke_echo, smoke_count and smoke_emit in front of the
//                real router (names the real router never sees)
//   before_context  fails the building of the application context when ORVANE_SMOKE_BREAK_CONTEXT
//                is set, to show what start-up does then
//   attach       runs the script named by ORVANE_SMOKE_SCRIPT at the end of the app page and
//                takes its reports through the "smoke" message channel
#pragma once

#include "platform/desktop/window.h"
#include "shell/command.h"
#include "shell/router.h"

#include <memory>

namespace smoke {

void before_context();
std::shared_ptr<shell::Router> wrap_router(std::shared_ptr<shell::Router> real);
void attach(desktop::Window& window, shell::App& app);

}  // namespace smoke
