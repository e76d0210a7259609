#pragma once
// Other processes of this PC as /proc shows them: whether a process still runs, when it
// started and how much memory it holds.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tv::platform {

struct ProcessStat {
  char state = '?';  // R, S, D, Z, X, …
  std::uint32_t parent = 0;
  std::uint64_t startTicks = 0;  // clock ticks after boot
  std::uint64_t rssPages = 0;
};
// /proc/PID/stat; nothing for pid 0 or a process that is gone.
std::optional<ProcessStat> process_stat(std::uint32_t pid);

// Runs and is no zombie; pid 0 never counts (kill(0, 0) would name our own group).
bool process_alive(std::uint32_t pid);
// The start time on the scale of file times: 100 ns units since 1601-01-01. Boot time is known
// to the second only, so the value may be off by up to one second.
std::optional<std::uint64_t> process_start_filetime(std::uint32_t pid);
// The facts of one read of /proc/PID/stat; stat_rss_bytes is the resident set.
bool stat_running(const ProcessStat& stat);
std::optional<std::uint64_t> stat_start_filetime(const ProcessStat& stat);
std::uint64_t stat_rss_bytes(const ProcessStat& stat);

// Some running process has this name (its /proc/PID/comm, which holds at most 15 bytes).
bool any_process_named(std::string_view name);

// Unix ms on the file-time scale.
std::uint64_t unix_ms_to_filetime(std::uint64_t unix_ms);

}  // namespace tv::platform
