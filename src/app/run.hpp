#pragma once

namespace tolva {

// The whole program: start-up, the shell's event loop, exit status.
int run(int argc, char **argv);

} // namespace tolva
