#pragma once
// Finds and starts the window shell module. Uses no GUI library itself: the executable's
// command-line modes never pay for loading GTK and WebKit.
#include <filesystem>
#include <memory>

#include "platform/result.h"
#include "shell/shell.h"

namespace tv::shell {

// File name of the module, kept next to the executable.
inline constexpr const char* kModuleFile = "tollvane-window.so";

// Loads the module next to the running executable and creates its shell.
Result<std::unique_ptr<Shell>> load_shell(const ShellConfig& config, ShellHost& host);
// Same, from the given module file.
Result<std::unique_ptr<Shell>> load_shell_from(const std::filesystem::path& module,
                                               const ShellConfig& config, ShellHost& host);

}  // namespace tv::shell
