#pragma once
// In-app terminals: real pseudo-terminals whose output the web UI draws and whose input comes
// from its keyboard and from the app's own senders. `Terms` holds every terminal of the app
// behind one lock; each terminal has a reader thread (owns the master side, ends on EIO or
// end of file) and an exit watch (reaps its own child only). Both threads belong to `Terms`,
// which joins them when a terminal is gone and, at the app's stop, ends every child first.
//
// Lock order: the map before a terminal's output buffer; the reader takes only the buffer.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "core/events.h"
#include "platform/pty.h"
#include "platform/result.h"

namespace tv::app {
struct App;
}

namespace tv::term {

inline constexpr std::size_t kOutputCap = std::size_t{1} << 20;  // bytes kept for a snapshot
inline constexpr std::size_t kReadChunk = 32768;                 // bytes per read and event
inline constexpr std::size_t kMaxLive = 24;                      // live terminals at once
inline constexpr std::size_t kKeptFinished = 8;                  // finished, not slept, kept listed
inline constexpr std::size_t kKeptSlept = 16;                    // finished after a sleep, kept listed

// The last kOutputCap bytes a terminal wrote, as raw bytes.
class OutputRing {
 public:
  void append(std::string_view bytes);
  std::string bytes() const;  // oldest first
  std::size_t size() const { return size_; }

 private:
  std::string ring_;
  std::size_t start_ = 0;
  std::size_t size_ = 0;
};

// The kept output, shared between the entry and its reader thread.
struct SharedOutput {
  std::mutex mutex;
  OutputRing ring;
};

struct Term {
  std::uint32_t id = 0;
  std::string kind;   // "shell", "claude", "codex", "login-claude", "login-codex", "install-claude", "install-codex"
  std::string title;  // the tab title
  std::string cwd;    // as given to term_open
  std::optional<std::uint32_t> pid;
  std::uint64_t started = 0;              // Unix ms
  std::optional<std::uint64_t> exited;    // Unix ms; absent while the child runs
  std::optional<std::uint32_t> code;      // exit code (128 + signal when killed); absent while running or when the wait failed
  std::optional<std::string> sid;         // the agent session in this terminal
  bool slept = false;                     // sent "/exit" by term_sleep
  std::uint64_t lastInput = 0;            // Unix ms of the last successful write
  bool typedPending = false;              // typed text not yet sent sits in the agent's input line
  std::shared_ptr<std::atomic<std::uint64_t>> lastOutput = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<SharedOutput> output = std::make_shared<SharedOutput>();
  // The pseudo-terminal's own side: writes and resizes go here. Absent once the child has ended;
  // the reader keeps its own reference and closes the descriptor when it is done.
  std::shared_ptr<platform::PtyMaster> master;
};

// The public record of a terminal: {id, kind, title, cwd, pid, started, exited, code, sid,
// slept, lastOutput, lastInput}, absent values as null.
nlohmann::ordered_json term_info(const Term& term);

class Terms {
 public:
  Terms();
  ~Terms();  // stop()
  Terms(const Terms&) = delete;
  Terms& operator=(const Terms&) = delete;

  // The map, held for as long as the guard lives. Never held while waiting or sleeping.
  class Guard {
   public:
    Guard(std::mutex& mutex, std::map<std::uint32_t, Term>& map) : lock_(mutex), map_(&map) {}
    std::map<std::uint32_t, Term>& operator*() const { return *map_; }
    std::map<std::uint32_t, Term>* operator->() const { return map_; }

   private:
    std::unique_lock<std::mutex> lock_;
    std::map<std::uint32_t, Term>* map_;
  };
  Guard lock() { return Guard(mutex_, map_); }

  // The id of the next opening: 1 for the first of a run, never reused.
  std::uint32_t take_id() { return next_id_.fetch_add(1) + 1; }

  // Registers a started terminal and starts its reader and exit watch; `handle` sends the
  // threads' events. After stop() the child is ended instead and the answer is false.
  bool add(Term term, platform::PtyChild child, AppHandle handle);

  // Ends every child, wakes every reader and joins every thread; later openings are refused.
  void stop();
  bool stopped() const { return stopped_.load(); }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
    std::weak_ptr<platform::PtyMaster> wakes;  // a reader's pty, woken at stop; the reader alone keeps it open
  };
  void start_worker(std::function<void()> body, std::shared_ptr<platform::PtyMaster> wakes);
  void join_finished_workers();
  // The exit thread: waits for the child, records its end, prunes and sends term://list.
  void exit_watch(std::uint32_t pid, std::uint32_t id, const std::weak_ptr<platform::PtyMaster>& reader,
                  const AppHandle& handle);

  std::mutex mutex_;
  std::map<std::uint32_t, Term> map_;
  std::atomic<std::uint32_t> next_id_{0};
  std::atomic<bool> stopped_{false};
  std::mutex workers_mutex_;
  std::vector<Worker> workers_;
};

// Keeps the last kKeptFinished finished terminals that were not put to sleep and the last
// kKeptSlept that were, each by exit time and then id: the monitor puts terminals to sleep on its
// own, and each keeps its output, so neither list may grow without end.
void prune_finished(std::map<std::uint32_t, Term>& map);

// The app's terminals, made on first use and ended with the app.
Terms& terms_state(app::App& app);

// A TermInfo for every entry, by id.
nlohmann::ordered_json term_infos(Terms& terms);
// Sends term://list with term_infos.
void emit_term_list(Terms& terms, const AppHandle& handle);

// Lookups under the map lock.
bool term_exists(Terms& terms, std::uint32_t id);
// The live terminal whose sid is the session id; the highest id when several carry it.
std::optional<std::uint32_t> term_find_by_session(Terms& terms, std::string_view session_id);
// The live terminal whose child has this process id.
std::optional<std::uint32_t> term_find_by_pid(Terms& terms, std::uint32_t pid);
// A copy of the entry's public fields (no handles); none for an unknown id.
std::optional<Term> term_copy(Terms& terms, std::uint32_t id);
// The number of live terminals.
std::size_t live_term_count(Terms& terms);

// Sizes as every resize applies them: rows 5..300, columns 20..500.
std::uint16_t clamp_rows(std::uint16_t rows);
std::uint16_t clamp_cols(std::uint16_t cols);

// What term_open takes. `cols` and `rows` are clamped to 20..500 and 5..300.
struct TermOpenArgs {
  std::string cwd;
  std::string kind;
  std::optional<std::string> resume;
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  std::optional<std::string> account;  // a Claude Code account id; "기본" or none: the default folder
};
// Opens a terminal and answers its TermInfo, or the Korean error text. Blocking: runs on the
// blocking pool.
Result<nlohmann::ordered_json> term_open(app::App& app, const TermOpenArgs& args);

// Writes the bytes under the map lock and keeps lastInput and typedPending.
Status term_write_bytes(Terms& terms, std::uint32_t id, std::string_view bytes);
Status term_resize(Terms& terms, std::uint32_t id, std::uint16_t cols, std::uint16_t rows);
Status term_kill(Terms& terms, std::uint32_t id);
// Removes the entry, ends a running child and sends term://list, also for an unknown id.
void term_close(Terms& terms, const AppHandle& handle, std::uint32_t id);
// The kept output in standard base64; none for an unknown id.
std::optional<std::string> term_snapshot(Terms& terms, std::uint32_t id);

// A text as it is typed: CR LF becomes LF, ESC and the other C0 controls but LF and TAB are
// dropped (so nothing can end a bracketed paste or press Enter early), trailing LFs go.
std::string sendable_text(std::string_view text);

// The pause between a sent text and its Enter; tests pass their own waiter.
using Pause = std::function<void()>;
Pause pause_120ms();

// The senders refuse sessions without a live terminal of theirs and "shell" terminals.
// Types the text into the session's agent terminal and presses Enter after the pause.
Status term_send_text(Terms& terms, std::string_view session_id, std::string_view text,
                      const Pause& pause = pause_120ms());
// Writes one ESC into the session's agent terminal.
Status term_interrupt(Terms& terms, std::string_view session_id);
// Types "/exit" and Enter into the session's agent terminal and marks it slept.
Status term_sleep(Terms& terms, const AppHandle& handle, std::string_view session_id,
                  const Pause& pause = pause_120ms());

// Every process's parent from one pass over /proc; empty when it cannot be read.
std::map<std::uint32_t, std::uint32_t> process_parents();

}  // namespace tv::term
