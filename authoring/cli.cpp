#include "authoring/cli.hpp"

namespace retrace {
// placeholder until the authoring tools land
void addAuthoringCommands(CLI::App&, int&) {}
}  // namespace retrace
