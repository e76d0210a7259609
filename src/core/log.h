#pragma once
// The app's own log: app.log in the data folder (0600) for failures that no caller can show.
// Secrets are masked as the journal masks them. Past 1 MiB the file moves to app.log.1, so the
// log never holds more than two such files. Until a folder is set, lines go to standard error.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/result.h"

namespace tv {

inline constexpr std::uint64_t kAppLogLimit = 1024 * 1024;

// Where the log goes from now on; an empty path sends it back to standard error.
void set_app_log_dir(const std::filesystem::path& data_dir);

// One line "<local time> <where>: <what>", secrets masked.
void log_failure(std::string_view where, std::string_view what);

// A system error for the window: its Korean text, with the system's own text logged under
// `where`.
std::string system_error_text(std::string_view where, int err);
std::string system_error_text(std::string_view where, const std::error_code& ec);

// Logs the failure of a result nobody else can report; gives back whether it succeeded.
template <class T>
bool log_if_failed(std::string_view where, const Result<T>& result) {
  if (result) return true;
  log_failure(where, result.error());
  return false;
}

}  // namespace tv
