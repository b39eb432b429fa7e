// The process's termination signals (SIGINT, SIGTERM, SIGHUP) delivered on the main loop, where
// the program can end the way its user would.
#pragma once

#include <functional>

namespace desktop {

// `on_signal` runs on the default main context for each of the three signals, every time one
// arrives. Call once, before the main loop runs.
void on_termination(std::function<void()> on_signal);

}  // namespace desktop
