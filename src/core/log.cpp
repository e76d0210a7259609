/*
 * Writes failures as single lines to the log file, or to standard error when no folder is set or
 * the append fails. The failure text has its secrets masked and its line breaks turned to spaces
 * before the log's mutex is taken; the mutex then covers the size check, the move to the older
 * file and the append. The system error functions log the system's own text and return another one
 * to the caller.
 */
#include "core/log.h"

#include <cstdio>
#include <mutex>

#include "core/journal.h"
#include "platform/os_error.h"
#include "platform/platform.h"

namespace tv {
namespace {

struct AppLog {
  std::mutex mutex;
  std::filesystem::path file;  // empty: standard error
};

AppLog& app_log() {
  static AppLog log;
  return log;
}

// Lines without breaks, so that one failure is one line however its text was made.
std::string one_line(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

void rotate_if_full(const std::filesystem::path& file) {
  auto size = platform::file_size(file);
  if (!size || *size < kAppLogLimit) return;
  auto older = file;
  older += ".1";
  // Reported straight to standard error: log_failure would lock the mutex its caller already
  // holds. The new line then still goes to the full file.
  if (Status moved = platform::move_file(file, older); !moved) {
    std::fprintf(stderr, "app log: %s\n", moved.error().c_str());
  }
}

}  // namespace

void set_app_log_dir(const std::filesystem::path& data_dir) {
  AppLog& log = app_log();
  std::lock_guard lock(log.mutex);
  log.file = data_dir.empty() ? std::filesystem::path() : data_dir / "app.log";
}

void log_failure(std::string_view where, std::string_view what) {
  std::string line = platform::local_now_text("%Y-%m-%d %H:%M:%S") + " " + std::string(where) + ": " +
                     one_line(redact_secrets(what)) + "\n";
  AppLog& log = app_log();
  std::lock_guard lock(log.mutex);
  if (!log.file.empty()) {
    rotate_if_full(log.file);
    if (platform::append_file(log.file, line, 0600)) return;
  }
  std::fputs(line.c_str(), stderr);
}

std::string system_error_text(std::string_view where, int err) {
  log_failure(where, platform::os_native_text(err));
  return platform::os_error_text(err);
}

std::string system_error_text(std::string_view where, const std::error_code& ec) {
  log_failure(where, ec.message());
  return platform::os_error_text(ec);
}

}  // namespace tv
