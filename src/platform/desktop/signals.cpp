#include "platform/desktop/signals.h"

#include <glib-unix.h>

#include <csignal>

namespace desktop {

void on_termination(std::function<void()> on_signal) {
  // Kept for the life of the process, as the signal sources are.
  auto* handler = new std::function<void()>(std::move(on_signal));
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    g_unix_signal_add(
        sig,
        [](gpointer f) -> gboolean {
          (*static_cast<std::function<void()>*>(f))();
          return G_SOURCE_CONTINUE;
        },
        handler);
}

}  // namespace desktop
