#pragma once
// Starting programs the app does not watch: terminals for new sessions and the restarted app.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace tv::platform {

// Whether a regular file (links followed) that this user may execute is at the path.
bool is_executable_file(const std::filesystem::path& path);

// Starts the program at `program` (an absolute path; no search) in its own session, with
// `cwd` as its working folder and standard streams on /dev/null, and does not wait for it.
// The error is the system's text when it cannot be started.
Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd);

// What a started program did within the time it was given.
struct EarlyExit {
  bool ended = false;  // false: it still runs, and is left running
  int code = 0;        // its exit code once ended (128 + the signal number for a signalled one)
};

// Starts the program as spawn_detached does and waits at most `limit` for it to end, without
// ever ending it: openers hand their work on and end at once, or run it themselves.
Result<EarlyExit> spawn_detached_watched(const std::filesystem::path& program, const std::vector<std::string>& args,
                                         const std::filesystem::path& cwd, std::chrono::milliseconds limit);

// Prepares the program to start once this process has ended (every one of its files closed,
// its locks released), in a session of its own. Nothing starts while this process lives.
Status spawn_after_exit(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace tv::platform
