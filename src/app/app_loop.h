#pragma once
// The running app on a loaded window shell: the host's callbacks, the loop with start-up as its
// first step, and the quitting order once the loop has returned. run_app uses it with the real
// shell, the app tests with the fake one.
#include <filesystem>

#include "app/setup.h"
#include "shell/shell.h"

namespace tv::app {

// The host's callbacks reach the app that `started` holds once start-up has run; before that a
// close or a quit request ends the loop.
void connect_host(shell::ShellHost& host, shell::Shell& window, Started& started);
// Runs the loop with start-up as its first step; when the loop returns, quits in order (every
// worker ends, then the app and the core go) and answers the exit code. The shell must outlive
// the call; `started` is left empty.
int run_on_shell(shell::Shell& window, shell::ShellHost& host, const std::filesystem::path& data_dir,
                 Started& started);

}  // namespace tv::app
