#pragma once

namespace selkwarden {

// Starts the application: shell plugins, the empty state, the command table, the packaged
// configuration, then the event loop on the calling thread until the window closes. Every
// start-up failure ends the process with status 101.
void run();

}  // namespace selkwarden
