#pragma once
// The main window as the app asks the shell for it.
#include <cstdint>
#include <filesystem>

#include "shell/shell.h"

namespace tv::app {

shell::ShellConfig app_shell_config(const std::filesystem::path& data_dir);

}  // namespace tv::app
