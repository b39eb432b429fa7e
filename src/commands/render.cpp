#include "commands/commands.h"

namespace commands {

// No command of this group has a body yet; the router answers its placeholder text.
void install_render(shell::Registry&) {}

}  // namespace commands
