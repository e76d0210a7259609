#pragma once

namespace tv::app {

// Builds the window shell, runs the start-up sequence and the event loop; answers the exit code.
int run_app();

}  // namespace tv::app
