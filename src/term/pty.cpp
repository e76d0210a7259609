/*
 * Carries each terminal from its start to its removal. Terms::add enters it in the map and starts
 * two threads: one copies output into the ring and sends it as events, the other records the
 * child's end. Input, resizes and kills go the other way, through the entry looked up under the
 * map lock. The functions that take a Terms lock the map themselves, so a caller must not hold a
 * Guard when calling them.
 */
#include "term/pty.h"

#include <algorithm>
#include <span>
#include <utility>

#include "appctx/app.h"
#include "core/adventurer.h"
#include "core/ids.h"
#include "platform/platform.h"

namespace tv::term {
namespace {

using json = nlohmann::ordered_json;

constexpr std::uint16_t kMinRows = 5;
constexpr std::uint16_t kMaxRows = 300;
constexpr std::uint16_t kMinCols = 20;
constexpr std::uint16_t kMaxCols = 500;
// What a reader still takes from a child that has ended while a descendant keeps writing.
constexpr std::size_t kDrainReads = kOutputCap / kReadChunk;

constexpr const char* kNotFound = "터미널을 찾지 못했어요";
constexpr const char* kFinished = "이미 끝난 터미널이에요";

json optional_json(const auto& value) { return value ? json(*value) : json(nullptr); }

bool is_live(const Term& term) { return !term.exited.has_value(); }

// typedPending after a write, judged from its last meaningful byte.
bool typed_pending_after(std::string_view bytes, bool before) {
  // A write that begins with ESC, such as an arrow key, leaves the state as it was, whatever
  // follows the ESC.
  if (!bytes.empty() && bytes.front() == '\x1b') return before;
  // Scans from the end, since the last telling byte decides: "ls" then CR gives false, CR then
  // "ls" gives true. Other control bytes and DEL are passed over, and a write of nothing else
  // keeps the earlier state. The unsigned cast matters for UTF-8 text: with a signed char, bytes
  // from 0x80 up would be negative and be skipped as controls.
  for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
    auto byte = static_cast<unsigned char>(*it);
    if (byte == 0x08 || byte == 0x0d || byte == 0x15) return false;
    if (byte < 0x20 || byte == 0x7f) continue;
    return true;
  }
  return before;
}

void emit_data(const AppHandle& handle, std::uint32_t id, std::string_view bytes) {
  if (!handle.emit) return;
  // The JSON is put together by hand without escaping, which works because the id is a number and
  // base64 has no quotes, backslashes or control characters. Base64 also lets a UTF-8 character
  // split between two reads pass unchanged.
  std::string payload = "{\"id\":" + std::to_string(id) + ",\"data\":\"";
  payload += base64_std(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  payload += "\"}";
  handle.emit(std::string(kTermDataEvent), payload);
}

void keep_output(SharedOutput& output, std::atomic<std::uint64_t>& last_output, std::string_view bytes) {
  {
    std::lock_guard lock(output.mutex);
    output.ring.append(bytes);
  }
  last_output.store(platform::now_ms());
}

// The reader thread: moves the output to the web UI and into the kept output until the pty
// closes, or, once woken, until what is left has been read.
// Once the registry has stopped nothing is sent any more.
void term_reader_loop(std::shared_ptr<platform::PtyMaster> master, std::shared_ptr<SharedOutput> output,
                      std::shared_ptr<std::atomic<std::uint64_t>> last_output, std::uint32_t id, AppHandle handle,
                      const std::atomic<bool>& stopped) {
  std::string buffer(kReadChunk, '\0');
  // Keeps the bytes before sending them, and goes on keeping them after the registry has stopped.
  auto deliver = [&](std::size_t size) {
    std::string_view bytes(buffer.data(), size);
    keep_output(*output, *last_output, bytes);
    if (!stopped.load()) emit_data(handle, id, bytes);
  };
  for (;;) {
    auto got = master->read(buffer);
    if (got.end == platform::PtyMaster::ReadEnd::closed) return;
    if (got.end == platform::PtyMaster::ReadEnd::woken) break;
    deliver(got.size);
  }
  // The count bounds this loop: a descendant that never stops writing would otherwise hold the
  // thread, and the join in stop(), forever.
  for (std::size_t i = 0; i < kDrainReads; ++i) {
    auto got = master->read_ready(buffer);
    if (got.end != platform::PtyMaster::ReadEnd::data) return;
    deliver(got.size);
  }
}

}  // namespace

void OutputRing::append(std::string_view bytes) {
  // While the ring is still growing start_ stays 0, so the text is already in order. Input that
  // overshoots the cap fills the remaining room here, and the rest goes on to the wrapping code
  // below.
  if (ring_.size() < kOutputCap) {
    // Grows like a string until the cap, then wraps.
    std::size_t room = kOutputCap - ring_.size();
    std::size_t take = std::min(room, bytes.size());
    ring_.append(bytes.substr(0, take));
    size_ = ring_.size();
    bytes.remove_prefix(take);
    if (bytes.empty()) return;
  }
  // Input of a full cap or more replaces everything, so only its own tail is kept and the order
  // starts again at 0.
  if (bytes.size() >= kOutputCap) {
    ring_.assign(bytes.substr(bytes.size() - kOutputCap));
    start_ = 0;
    size_ = kOutputCap;
    return;
  }
  // Full: overwrite the oldest bytes, which begin at start_.
  std::size_t first = std::min(bytes.size(), kOutputCap - start_);
  // Copies up to the end of the ring, then the rest to its front. With start_ at 1048570 and 10
  // new bytes, 6 go to the end and 4 to the front, and start_ becomes 4, the oldest byte left.
  std::copy_n(bytes.data(), first, ring_.data() + start_);
  std::copy_n(bytes.data() + first, bytes.size() - first, ring_.data());
  start_ = (start_ + bytes.size()) % kOutputCap;
}

std::string OutputRing::bytes() const {
  if (size_ < kOutputCap) return ring_;
  std::string out;
  out.reserve(kOutputCap);
  out.append(ring_, start_, std::string::npos);
  out.append(ring_, 0, start_);
  return out;
}

// typedPending, the pty and the kept output stay out of the record. For an entry in the map, call
// it with the map lock held.
json term_info(const Term& term) {
  return json{
      {"id", term.id},
      {"kind", term.kind},
      {"title", term.title},
      {"cwd", term.cwd},
      {"pid", optional_json(term.pid)},
      {"started", term.started},
      {"exited", optional_json(term.exited)},
      {"code", optional_json(term.code)},
      {"sid", optional_json(term.sid)},
      {"slept", term.slept},
      {"lastOutput", term.lastOutput->load()},
      {"lastInput", term.lastInput},
  };
}

// Without this, a write to a pipe or socket whose other end has closed would end the whole app by
// SIGPIPE instead of returning an error.
Terms::Terms() { platform::ignore_sigpipe(); }

Terms::~Terms() { stop(); }

// Called with workers_mutex_ held.
void Terms::start_worker(std::function<void()> body, std::shared_ptr<platform::PtyMaster> wakes) {
  // The flag is shared, not a member of Worker held by value, because the thread sets it while the
  // vector may move its Workers about.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([body = std::move(body), done] {
    body();
    done->store(true);
  });
  workers_.push_back(Worker{std::move(thread), done, wakes});
}

void Terms::join_finished_workers() {
  std::vector<Worker> finished;
  {
    std::lock_guard lock(workers_mutex_);
    // Finished workers are moved out under the lock and joined outside it. Their bodies have
    // already returned, so the joins are short. This runs when a terminal is added; threads that
    // end later wait for the next add or for stop().
    auto split = std::stable_partition(workers_.begin(), workers_.end(), [](const Worker& w) { return !w.done->load(); });
    std::move(split, workers_.end(), std::back_inserter(finished));
    workers_.erase(split, workers_.end());
  }
  for (auto& worker : finished) worker.thread.join();
}

bool Terms::add(Term term, platform::PtyChild child, AppHandle handle) {
  // Must come before the lock below, because it takes the same non-recursive mutex.
  join_finished_workers();
  // Held until both threads run, so that stop() either sees them or refuses this opening.
  std::unique_lock workers(workers_mutex_);
  if (stopped()) {
    // No exit watch exists for this child, so it is ended, waited for and reaped here; otherwise
    // it would stay behind as a zombie.
    static_cast<void>(platform::pty_kill(child.pid));
    if (platform::pty_wait_exit(child.pid)) static_cast<void>(platform::pty_reap(child.pid));
    return false;
  }
  const std::uint32_t id = term.id;
  auto master = child.master;
  auto output = term.output;
  auto last_output = term.lastOutput;
  term.master = child.master;
  term.pid = child.pid;
  {
    // The entry goes in before the threads start: an exit watch that ran first would find no
    // entry, and the terminal would then be listed as running for good.
    std::lock_guard lock(mutex_);
    map_.emplace(id, std::move(term));
  }
  start_worker([this, master, output, last_output, id, handle] {
    term_reader_loop(master, output, last_output, id, handle, stopped_);
  }, master);
  // A weak reference, so that the exit watch does not keep the pty open after the reader has let
  // go of it.
  std::weak_ptr<platform::PtyMaster> reader = master;
  start_worker([this, pid = child.pid, id, reader, handle] { exit_watch(pid, id, reader, handle); }, nullptr);
  return true;
}

void Terms::exit_watch(std::uint32_t pid, std::uint32_t id, const std::weak_ptr<platform::PtyMaster>& reader,
                       const AppHandle& handle) {
  // Waits without the map lock, so the other terminals stay usable while this child runs.
  const bool waited = platform::pty_wait_exit(pid);
  {
    std::lock_guard lock(mutex_);
    // Reaped under the lock: until the entry says exited, its pid still names this child, so
    // term_kill never signals a process that took the number over.
    std::optional<std::uint32_t> code = waited ? platform::pty_reap(pid) : std::nullopt;
    // The entry is gone if term_close removed it first; the child has been reaped above all the
    // same. A failed wait still marks the terminal as ended, with no code.
    if (auto it = map_.find(id); it != map_.end()) {
      it->second.exited = platform::now_ms();
      it->second.code = code;
      it->second.master.reset();
    }
    prune_finished(map_);
  }
  // A descendant may still hold the pty open: the reader then takes what is left and ends.
  if (auto master = reader.lock()) master->wake();
  if (!stopped()) emit_term_list(*this, handle);
}

void Terms::stop() {
  // Only the first call does the work. The flag is set before the worker list is taken, so an add
  // that gets workers_mutex_ afterwards sees it and refuses.
  if (stopped_.exchange(true)) return;
  // Once the worker list is taken, every opening is either in the map or refused.
  std::vector<Worker> all;
  {
    std::lock_guard lock(workers_mutex_);
    all = std::move(workers_);
    workers_.clear();
  }
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, term] : map_) {
      if (is_live(term) && term.pid) static_cast<void>(platform::pty_kill(*term.pid));
    }
  }
  for (auto& worker : all) {
    if (auto master = worker.wakes.lock()) master->wake();
  }
  // Joined with no lock held: each exit watch needs the map lock to record its child's end, and
  // holding it here would deadlock. The map is cleared only once no thread can touch it.
  for (auto& worker : all) worker.thread.join();
  std::lock_guard lock(mutex_);
  map_.clear();
}

Terms& terms_state(app::App& app) {
  return app.states->get<Terms>([] { return std::make_unique<Terms>(); });
}

json term_infos(Terms& terms) {
  json list = json::array();
  auto map = terms.lock();
  for (const auto& [id, term] : *map) list.push_back(term_info(term));
  return list;
}

void emit_term_list(Terms& terms, const AppHandle& handle) {
  // The map lock is released again before the event is sent, so the receiver does not run under
  // it.
  json list = term_infos(terms);
  emit_event(handle, kTermListEvent, compact_json(list));
}

bool term_exists(Terms& terms, std::uint32_t id) { return terms.lock()->contains(id); }

std::optional<std::uint32_t> term_find_by_session(Terms& terms, std::string_view session_id) {
  std::optional<std::uint32_t> found;
  auto map = terms.lock();
  for (const auto& [id, term] : *map) {
    // The map runs in ascending id order, so the last match is the highest id.
    if (is_live(term) && term.sid && *term.sid == session_id) found = id;
  }
  return found;
}

std::optional<std::uint32_t> term_find_by_pid(Terms& terms, std::uint32_t pid) {
  auto map = terms.lock();
  for (const auto& [id, term] : *map) {
    // The live test is needed because an ended entry keeps its pid, which the system may since
    // have given to another process.
    if (is_live(term) && term.pid == pid) return id;
  }
  return std::nullopt;
}

std::optional<Term> term_copy(Terms& terms, std::uint32_t id) {
  auto map = terms.lock();
  auto it = map->find(id);
  if (it == map->end()) return std::nullopt;
  Term copy = it->second;
  // The copied pointers still lead to the entry's own objects, so they are replaced: the copy gets
  // no pty, a frozen lastOutput and an empty output buffer. Use term_snapshot for the output.
  copy.master.reset();
  copy.lastOutput = std::make_shared<std::atomic<std::uint64_t>>(it->second.lastOutput->load());
  copy.output = std::make_shared<SharedOutput>();
  return copy;
}

std::size_t live_term_count(Terms& terms) {
  auto map = terms.lock();
  return static_cast<std::size_t>(std::count_if(map->begin(), map->end(), [](const auto& e) { return is_live(e.second); }));
}

void prune_finished(std::map<std::uint32_t, Term>& map) {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> finished;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> slept;
  // Candidates are collected first and erased afterwards, so the map does not change while it is
  // being walked. Live entries go in neither list, even when marked slept.
  for (const auto& [id, term] : map) {
    if (term.exited) (term.slept ? slept : finished).emplace_back(*term.exited, id);
  }
  for (auto [list, kept] : {std::pair{&finished, kKeptFinished}, std::pair{&slept, kKeptSlept}}) {
    if (list->size() <= kept) continue;
    std::sort(list->begin(), list->end());
    // The oldest come first after sorting: with 10 finished and 8 kept, i takes 0 and 1, and those
    // two are erased.
    for (std::size_t i = 0; i + kept < list->size(); ++i) map.erase((*list)[i].second);
  }
}

std::uint16_t clamp_rows(std::uint16_t rows) { return std::clamp(rows, kMinRows, kMaxRows); }
std::uint16_t clamp_cols(std::uint16_t cols) { return std::clamp(cols, kMinCols, kMaxCols); }

Status term_write_bytes(Terms& terms, std::uint32_t id, std::string_view bytes) {
  auto map = terms.lock();
  auto it = map->find(id);
  if (it == map->end()) return fail(kNotFound);
  Term& term = it->second;
  if (!term.master) return fail(kFinished);
  // A failed write returns here and leaves lastInput and typedPending as they were.
  if (Status written = term.master->write_all(bytes); !written) return written;
  term.lastInput = platform::now_ms();
  term.typedPending = typed_pending_after(bytes, term.typedPending);
  return ok_status();
}

Status term_resize(Terms& terms, std::uint32_t id, std::uint16_t cols, std::uint16_t rows) {
  auto map = terms.lock();
  auto it = map->find(id);
  if (it == map->end()) return fail(kNotFound);
  // Resizing an ended terminal succeeds and does nothing, while writing to one is an error.
  if (!it->second.master) return ok_status();
  // The pty takes rows first, the reverse of this function's own parameters.
  return it->second.master->resize(clamp_rows(rows), clamp_cols(cols));
}

Status term_kill(Terms& terms, std::uint32_t id) {
  auto map = terms.lock();
  auto it = map->find(id);
  if (it == map->end()) return fail(kNotFound);
  if (!is_live(it->second) || !it->second.pid) return ok_status();
  // Only signals the child. The entry stays, and exit_watch fills in its end later.
  return platform::pty_kill(*it->second.pid);
}

void term_close(Terms& terms, const AppHandle& handle, std::uint32_t id) {
  std::shared_ptr<platform::PtyMaster> master;
  {
    auto map = terms.lock();
    auto it = map->find(id);
    if (it != map->end()) {
      if (is_live(it->second) && it->second.pid) static_cast<void>(platform::pty_kill(*it->second.pid));
      // The pty is taken out of the entry so that it can be woken after the lock is released. For
      // a terminal that has already ended it is null, and there is nothing to wake.
      master = std::move(it->second.master);
      map->erase(it);
    }
  }
  // The reader ends at once; its reference closes the pty, which hangs up what is left on it.
  if (master) master->wake();
  emit_term_list(terms, handle);
}

std::optional<std::string> term_snapshot(Terms& terms, std::uint32_t id) {
  auto map = terms.lock();
  auto it = map->find(id);
  if (it == map->end()) return std::nullopt;
  // Taken inside the map lock, in the order the header sets. A full ring of 1048576 bytes becomes
  // 1398104 base64 characters.
  std::lock_guard lock(it->second.output->mutex);
  std::string bytes = it->second.output->ring.bytes();
  return base64_std(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::map<std::uint32_t, std::uint32_t> process_parents() { return platform::process_parent_table(); }

}  // namespace tv::term
