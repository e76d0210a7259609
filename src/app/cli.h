#pragma once
// The command-line modes of the application module: console typing, the help and the settings
// modes that run while the application is closed. The hook forwarders are in app/forward.h.
#include <optional>
#include <string>
#include <string_view>

namespace tv::app {

// The mode's exit code, or none when the first argument names no mode (the window starts).
std::optional<int> run_cli(int argc, char** argv);

// "{local time} {option} → {result}\n", as appended to cli.log.
std::string cli_log_line(std::string_view local_time, std::string_view option, std::string_view result);

}  // namespace tv::app
