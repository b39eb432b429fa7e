/*
 * Passes one registry through each command group's installer; a group not called here has none of
 * its commands registered.
 */
#include "commands/commands.h"

namespace commands {

void install(shell::Registry& registry) {
  install_project(registry);
  install_media(registry);
  install_render(registry);
  install_shots(registry);
  install_analysis(registry);
  install_chat(registry);
  install_assistant(registry);
  install_cloud(registry);
}

}  // namespace commands
