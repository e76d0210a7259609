#pragma once
// What the monitor sees of running sessions: Claude Code's own session files, the app's chat
// windows and the recent Codex logs. Nothing here reports an error: what cannot be read is
// passed over and read again on the next tick.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/registry.h"
#include "core/accounts_types.h"
#include "platform/platform.h"
#include "platform/procs.h"

namespace tv::chat {

inline constexpr std::size_t kSessionFileMax = 65'536;  // bytes; larger files are not read
inline constexpr std::uint64_t kRolloutMaxAgeMs = 1'800'000;
inline constexpr std::uint64_t kProcStartSlack = 10'000'000;  // 100 ns units: one second
// A `procStart` from here up is a file time (1980 onwards); below it, clock ticks after boot as
// the agent reads them from /proc/PID/stat on Linux.
inline constexpr std::uint64_t kFiletimeFloor = 119'600'064'000'000'000ULL;

// One live session, from a session file or a chat window; texts are owned copies.
struct LiveSession {
  std::string sessionId;
  std::string cwd;
  std::string name;
  std::string kind;
  std::string status;
  std::string waitingFor;
  std::string account;
  std::string entrypoint;
  std::string hostSessionId;     // only "local_…" values
  std::uint64_t statusTime = 0;  // Unix ms
  std::uint64_t startedAt = 0;   // Unix ms
  std::uint32_t pid = 0;
};

// A session file's fields that the liveness test needs besides the record.
struct SessionFile {
  LiveSession live;
  std::optional<std::uint64_t> procStart;  // as the agent wrote it, when it reads as a number
};

// The one JSON object of a session file; none when it is not one, lacks `pid` or `sessionId`,
// has a declared key twice or of the wrong type.
std::optional<SessionFile> parse_session_file(std::string_view text);
// "+" and digits only, within 64 bits.
std::optional<std::uint64_t> parse_proc_start(std::string_view text);

// Whether the file's process runs and when it started, as a file time (100 ns units since 1601)
// and in clock ticks after boot; none when unknown. Tests give their own.
struct ProcessSeen {
  bool alive = false;
  std::optional<std::uint64_t> startFiletime;
  std::optional<std::uint64_t> startTicks;
};
using ProcessProbe = std::function<ProcessSeen(std::uint32_t pid)>;
ProcessProbe system_probe();
ProcessSeen process_seen(const platform::ProcessStat& stat);
// The process runs, and started when `procStart` says, when both are known: the same clock tick,
// or within a second for a file time.
bool session_process_matches(const SessionFile& file, const ProcessProbe& probe);

// Session files read before, each kept while its stamp stays as it was when it was read, so
// that a tick reads again only the files that changed. A file rewritten within one step of the
// file system's clock after it was read could keep its stamp: a read so soon after the file's
// last change is not kept.
class SessionFileCache {
 public:
  // `now` gives the wall clock in Unix ms; tests give their own.
  explicit SessionFileCache(std::function<std::uint64_t()> now = platform::now_ms) : now_(std::move(now)) {}

  // The parsed file: kept, or read and parsed when it changed; none when it is no session file
  // (not ".json", too large, unreadable, not one).
  std::optional<SessionFile> file(const std::filesystem::path& path);
  // Drops the files not asked for since the last call.
  void drop_unasked();
  // How many files were read from disk so far.
  std::size_t reads() const { return reads_; }

 private:
  struct Kept {
    platform::FileStamp stamp;
    std::optional<SessionFile> file;
    bool asked = true;
  };
  std::function<std::uint64_t()> now_;
  std::map<std::string, Kept> kept_;
  std::size_t reads_ = 0;
};

// The files of every account's `sessions` folder, account by account in listing order. None
// when no account's folder could be listed; empty when they were and nothing qualified. With a
// cache, files that have not changed since its last read are not read again.
std::optional<std::vector<LiveSession>> read_session_files(const std::vector<ClaudeAccount>& accounts,
                                                           const ProcessProbe& probe = system_probe(),
                                                           SessionFileCache* cache = nullptr);

// The chats whose child runs, Codex chats left out; the caller holds the Chats lock.
std::vector<LiveSession> chat_live_records(const std::map<std::uint32_t, Chat>& chats);

// One recently written Codex log.
struct RecentRollout {
  std::string id;
  std::string cwd;
  std::uint64_t modified = 0;  // Unix ms
  std::uint64_t size = 0;      // bytes
};
// The logs of today's and yesterday's day folder under `codex_home`/sessions written in the
// last 30 minutes; none when the logs folder is missing.
std::optional<std::vector<RecentRollout>> recent_rollouts(const std::filesystem::path& codex_home,
                                                          std::uint64_t now_ms);

}  // namespace tv::chat
