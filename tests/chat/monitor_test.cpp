/*
 * Checks the chat monitor at three levels. Plain tests call its pure functions (tick schedule,
 * memory sampling, ancestor walk, idle selection) with small tables. Fixture tests run whole ticks
 * by hand: the fixture owns the core, chats, terminals, gate and a clock that moves only when
 * told, and reads results from the session list and the events the fake app recorded. The last
 * tests start the real app and wait for its own timers. Where process identity matters, real child
 * processes and session files are used, and each child is reaped before its session is expected to
 * leave.
 */
#include "chat/monitor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/monitor_gate.h"
#include "core/accounts.h"
#include "core/events.h"
#include "core/scratch_home.h"
#include "gate/hook_fixture.h"
#include "gate/hook_status.h"
#include "gate/hooks.h"
#include "platform/platform.h"
#include "platform/procs.h"
#include "support/app_fixture.h"
#include "support/eventually.h"
#include "support/child_process.h"

namespace tv::test {
namespace {

using Json = nlohmann::ordered_json;
// In milliseconds, the unit of the fixture's clock.
constexpr std::uint64_t kMinute = 60'000;

// Lists the ticks from 1 to 120 on which one flag of the schedule is set. The flag comes as a
// pointer to member, so the same scan serves every kind of work.
std::vector<std::uint64_t> ticks_where(bool chat::TickWork::*flag) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t t = 1; t <= 120; ++t) {
    if (chat::tick_work(t).*flag) out.push_back(t);
  }
  return out;
}

// Builds the expected list for periodic work and ends at 120 like the scan above, so the two
// compare directly: every(3, 5) is 3, 8, 13 up to 118.
std::vector<std::uint64_t> every(std::uint64_t first, std::uint64_t step) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t t = first; t <= 120; t += step) out.push_back(t);
  return out;
}

// Memory and codex work share a period of five but start at 1 and 3, so they never fall on the
// same tick. The hook check is a single one at 60: it is not repeated at 120, unlike the idle
// sleep.
TEST(MonitorSchedule, WorkByTick) {
  EXPECT_EQ(ticks_where(&chat::TickWork::refreshAccounts), (std::vector<std::uint64_t>{1, 31, 61, 91}));
  EXPECT_EQ(ticks_where(&chat::TickWork::hookCheck), (std::vector<std::uint64_t>{60}));
  EXPECT_EQ(ticks_where(&chat::TickWork::memory), every(1, 5));
  EXPECT_EQ(ticks_where(&chat::TickWork::codex), every(3, 5));
  EXPECT_EQ(ticks_where(&chat::TickWork::idleSleep), (std::vector<std::uint64_t>{30, 60, 90, 120}));
}

// The delay leads to the next due time strictly after now: at 10,999 one millisecond is left,
// while at 11,000, itself a due time, a full period is. At 15,300 the next due time is 16,000,
// hence 700.
TEST(MonitorSchedule, MissedTicksAreSkipped) {
  struct Case {
    std::uint64_t now;
    std::uint64_t delay;
  };
  // Due times at 10,000 + k × 1,000.
  const std::vector<Case> cases = {
      {10'030, 970},  // a quick tick waits for the next due time
      {10'999, 1},      {11'000, 1'000},
      {15'300, 700},     // a tick that ran 5.3 s: the four due times it passed are dropped
      {8'010'250, 750},  // after a suspend of hours: one tick, not a burst
      {9'500, 500},      // a clock before the start waits for it
  };
  for (const Case& c : cases) EXPECT_EQ(chat::next_tick_delay_ms(10'000, c.now, 1'000), c.delay) << c.now;
}

// Runs a monitor without threads or timers: a test changes the fields below, calls tick(), and
// looks at the session list, the recorded events and the counters.
class MonitorTest : public ScratchHomeTest {
 protected:
  // The base set-up comes first because data() lies under its scratch folder. prepare() must run
  // before the core is built, since the core is constructed from this config.
  void SetUp() override {
    ScratchHomeTest::SetUp();
    fs::create_directories(data());
    Config config = config_defaults();
    config.token = "route-token";
    config.port = 47000;
    prepare(config);
    core_ = std::make_unique<Core>(data(), config, load_journal(data(), platform::now_ms()));
    clock_ = platform::now_ms();
    // An account absent from points_ counts as having its hooks in place, so a test names only the
    // broken ones. Each question is counted, which shows whether a check ran at all.
    gate_.pointsHere = [this](std::uint16_t, const std::string&, const ClaudeAccount& account) {
      ++inspected_;
      return points_.count(account.id) ? points_[account.id] : true;
    };
    // Only counts the call and leaves points_ alone, so by default a repair changes nothing that
    // the gate reports afterwards.
    gate_.ensure = [this] { ++ensured_; };
  }
  // The monitor refers to the core, so it goes first, and both go while the scratch home still
  // stands.
  void TearDown() override {
    monitor_.reset();
    core_.reset();
    ScratchHomeTest::TearDown();
  }
  // Lets a derived fixture change the configuration before the core is built from it.
  virtual void prepare(Config&) {}

  fs::path data() const { return dir_ / "data"; }
  fs::path sessions_dir() const { return default_claude() / "sessions"; }

  // Built on first use, so a test can still replace gate_ or set codexHome_ beforehand. After
  // monitor_.reset() the next call makes a new monitor that counts from tick 0 again, which is how
  // a restart is played. Whatever is not overridden here comes from the real system, so process
  // ancestry is that of real processes.
  chat::Monitor& monitor() {
    if (!monitor_) {
      chat::MonitorEnv env = chat::system_env();
      env.now = [this] { return clock_; };
      // A pid without an entry in rss_ reads as a process whose memory cannot be measured.
      env.rssBytes = [this](std::uint32_t pid) -> std::optional<std::uint64_t> {
        auto it = rss_.find(pid);
        if (it == rss_.end()) return std::nullopt;
        return it->second;
      };
      env.codexHome = [this]() -> std::optional<fs::path> { return codexHome_; };
      env.codexRuns = [this] { return codexRuns_; };
      monitor_ = std::make_unique<chat::Monitor>(
          chat::Monitor{.core = *core_,
                        .handle = app_.handle(),
                        .chats = chats_,
                        .terms = terms_,
                        .gate = gate_,
                        .env = std::move(env),
                        .sleepTerm = [this](const std::string& sid) { slept_.push_back(sid); },
                        .tick = 0});
    }
    return *monitor_;
  }
  // The clock moves after each tick, so the nth tick after set-up sees the start time plus n - 1
  // seconds, as long as the test does not set the clock itself.
  void tick(unsigned times = 1) {
    for (unsigned i = 0; i < times; ++i) {
      chat::monitor_tick(monitor());
      clock_ += 1'000;
    }
  }
  std::size_t count(std::string_view event) {
    std::lock_guard lock(app_.mutex);
    return std::count_if(app_.emitted.begin(), app_.emitted.end(), [&](const auto& e) { return e.event == event; });
  }
  // Payloads keep the order in which they were sent, so back() is the latest one.
  std::vector<std::string> payloads(std::string_view event) {
    std::lock_guard lock(app_.mutex);
    std::vector<std::string> out;
    for (const auto& e : app_.emitted) {
      if (e.event == event) out.push_back(e.payload);
    }
    return out;
  }
  // The reference outlives the lock and may be invalidated by the next push, so callers use it at
  // once to set one more field and do not keep it.
  Adventurer& add_session(const std::string& id, std::string agent, SessionStatus status, std::uint64_t updated) {
    auto list = core_->sessions.lock();
    Adventurer s;
    s.id = id;
    s.agent = std::move(agent);
    s.name = id;
    s.status = status;
    s.updated = updated;
    list->items.push_back(std::move(s));
    return list->items.back();
  }
  // Returns a copy, so the caller holds no lock while it checks the fields or runs another tick.
  std::optional<Adventurer> find(const std::string& id) {
    auto list = core_->sessions.lock();
    for (const Adventurer& s : list->items) {
      if (s.id == id) return s;
    }
    return std::nullopt;
  }
  // Writes a session record for a process. The start ticks go in only if the process exists;
  // together with the pid they tell it from a later process that was given the same number. The
  // file name is free, as the tests here use names without the pid.
  void write_session_file(std::uint32_t pid, const std::string& sid, const std::string& name) {
    fs::create_directories(sessions_dir());
    Json file{{"pid", pid}, {"sessionId", sid}, {"cwd", "/work/app"}, {"status", "busy"}, {"updatedAt", clock_}};
    if (auto stat = platform::process_stat(pid)) file["procStart"] = std::to_string(stat->startTicks);
    write(sessions_dir() / name, file.dump());
  }

  std::optional<fs::path> codexHome_;
  bool codexRuns_ = true;
  std::unique_ptr<Core> core_;
  FakeApp app_;
  chat::Chats chats_;
  term::Terms terms_;
  chat::HookGate gate_;
  // Answers of the gate by account id; a missing id means the hooks are in place.
  std::map<std::string, bool> points_;
  std::map<std::uint32_t, std::uint64_t> rss_;
  // Session ids the monitor asked to put to sleep, in order. Nothing is really put to sleep.
  std::vector<std::string> slept_;
  unsigned inspected_ = 0;
  unsigned ensured_ = 0;
  std::uint64_t clock_ = 0;
  // Declared last, so it is also destroyed before the members it refers to.
  std::unique_ptr<chat::Monitor> monitor_;
};

// Switches the hook check on, which the default configuration of the base fixture leaves off.
class HooksWantedMonitorTest : public MonitorTest {
  void prepare(Config& config) override { config.hooksWanted = true; }
  // The installers run as in a process whose set-up has not named the executable yet.
  test::ScopedHookIdentity identity_{std::nullopt};
};

// One account folder exists, so the number of inspections equals the number of checks. The second
// batch runs to tick 120 and must add none.
TEST_F(HooksWantedMonitorTest, HooksAreCheckedOnTickSixtyOnly) {
  fs::create_directories(default_claude());
  tick(59);
  EXPECT_EQ(inspected_, 0u);
  tick();
  EXPECT_EQ(inspected_, 1u);
  tick(60);
  EXPECT_EQ(inspected_, 1u);
  EXPECT_EQ(ensured_, 0u) << "hooks in place need no repair";
}

// The account is marked broken on purpose: if a check ran in these 240 ticks, both counters would
// show it.
TEST_F(MonitorTest, NothingIsInspectedWhileHooksAreNotWanted) {
  fs::create_directories(default_claude());
  points_["기본"] = false;
  tick(240);
  EXPECT_EQ(inspected_, 0u);
  EXPECT_EQ(ensured_, 0u);
}

// The fixture's ensure leaves the account broken, so the look after the repair still finds it so.
// The event reports hooks that were fixed, not attempts.
TEST_F(HooksWantedMonitorTest, ARepairThatDoesNotTakeSendsNothing) {
  fs::create_directories(default_claude());
  points_["기본"] = false;
  chat::hook_repair(monitor(), claude_accounts(*core_));
  EXPECT_EQ(ensured_, 1u);
  EXPECT_EQ(count(kHooksFixedEvent), 0u);
}

// The real installer: two accounts whose hooks name an old port are rewritten by one ensure
// pass and reported in one event; an account with none of the app's hooks counts as broken.
TEST_F(HooksWantedMonitorTest, StaleHooksOfTwoAccountsAreRepairedInOnePass) {
  fs::create_directories(default_claude());
  fs::create_directories(home() / ".claude-work" / "projects");
  fs::create_directories(home() / ".claude-spare" / "projects");
  std::vector<ClaudeAccount> accounts = refresh_claude_accounts(*core_);
  ASSERT_EQ(accounts.size(), 3u);
  for (const ClaudeAccount& a : accounts) {
    // The spare account gets no hooks at all, while the other two get hooks for port 41000
    // although the config says 47000. Both kinds of fault must be found in the same pass.
    if (a.dir.ends_with("spare")) continue;
    ASSERT_TRUE(gate::install_claude_hooks(a.dir, gate::hook_url(41000, a.id, "route-token")).ok());
  }
  // The real gate replaces the counting one before monitor() is first called. Its ensure is
  // wrapped so that passes are still counted: one for three accounts, not one each.
  gate_ = app::monitor_hook_gate(*core_);
  gate_.ensure = [this] {
    ++ensured_;
    gate::ensure_hooks(*core_);
  };
  chat::hook_repair(monitor(), accounts);
  EXPECT_EQ(ensured_, 1u);
  auto sent = payloads(kHooksFixedEvent);
  ASSERT_EQ(sent.size(), 1u);
  // One event carries the labels of the repaired accounts, joined in account order.
  std::string expected = accounts[0].label + ", " + accounts[1].label + ", " + accounts[2].label;
  EXPECT_EQ(Json::parse(sent[0]).get<std::string>(), expected);
  for (const ClaudeAccount& a : accounts) EXPECT_TRUE(app::hook_points_here(47000, "route-token", a)) << a.dir;

  chat::hook_repair(monitor(), accounts);
  EXPECT_EQ(ensured_, 1u) << "hooks in place are left alone";
  EXPECT_EQ(payloads(kHooksFixedEvent).size(), 1u);
}

// The stored figure follows each sample, but a change is reported only when its tens differ: 104
// to 109 stays within 10 tens and is stored silently, 109 to 110 goes to 11 tens and is reported.
// Losing the reading is a change too.
TEST(MonitorMemory, BroadcastOnlyWhenTheTensChange) {
  SessionList list;
  Adventurer s;
  s.id = "s";
  s.pid = 10;
  list.items.push_back(s);
  std::uint64_t mib = 0;
  auto rss = [&](std::uint32_t) -> std::optional<std::uint64_t> {
    if (mib == 0) return std::nullopt;
    // The extra 1000 bytes show that a part of a MiB is dropped: 104 MiB and 1000 bytes are shown
    // as 104.
    return mib * 1'048'576 + 1000;
  };
  struct Step {
    std::uint64_t mib;
    bool changed;
    std::optional<std::uint64_t> shown;
  };
  const std::vector<Step> steps = {{104, true, 104}, {109, false, 109}, {110, true, 110}, {0, true, std::nullopt}};
  for (const Step& step : steps) {
    mib = step.mib;
    EXPECT_EQ(chat::sample_memory(list, rss), step.changed) << step.mib;
    EXPECT_EQ(list.items[0].memMb, step.shown) << step.mib;
  }
  // A session that no longer has a pid must not keep its old figure; clearing it counts as a
  // change.
  list.items[0].pid.reset();
  list.items[0].memMb = 5;
  EXPECT_TRUE(chat::sample_memory(list, rss));
  EXPECT_FALSE(list.items[0].memMb);
}

// Samples fall on ticks 1, 6 and 11. The update time lies an hour ahead, so the session cannot
// look old during the run. Only the samples of 104 and 110 send the state; the 109 between them is
// stored without an event.
TEST_F(MonitorTest, MemoryIsSampledEveryFifthTick) {
  add_session("c", "codex", SessionStatus::questing, clock_ + 3'600'000).pid = 55;
  rss_[55] = 104 * 1'048'576ULL;
  tick();  // tick 1 samples
  EXPECT_EQ(find("c")->memMb, 104u);
  EXPECT_EQ(count(kStateEvent), 1u);
  rss_[55] = 109 * 1'048'576ULL;
  tick(5);  // tick 6
  EXPECT_EQ(find("c")->memMb, 109u);
  EXPECT_EQ(count(kStateEvent), 1u);
  rss_[55] = 110 * 1'048'576ULL;
  tick(4);
  EXPECT_EQ(find("c")->memMb, 109u) << "ticks 7 to 10 do not sample";
  tick();
  EXPECT_EQ(find("c")->memMb, 110u);
  EXPECT_EQ(count(kStateEvent), 2u);
}

// Makes a parent lookup out of a fixed map that the returned function owns. A pid missing from the
// map answers like a process that is gone.
chat::ParentOf table(std::map<std::uint32_t, std::uint32_t> parents) {
  return [parents = std::move(parents)](std::uint32_t pid) -> std::optional<std::uint32_t> {
    auto it = parents.find(pid);
    if (it == parents.end()) return std::nullopt;
    return it->second;
  };
}

// The chain has twenty steps from 120 down to 100, so the limit cuts it after 104, the sixteenth
// ancestor. Starting at 102 the walk ends by itself at 100, which has no entry. The start pid is
// never part of the result.
TEST(MonitorAncestry, WalksAtMostSixteenSteps) {
  std::map<std::uint32_t, std::uint32_t> chain;
  for (std::uint32_t pid = 100; pid < 120; ++pid) chain[pid + 1] = pid;  // 120 → 119 → … → 100
  std::vector<std::uint32_t> sixteen;
  for (std::uint32_t pid = 119; pid >= 104; --pid) sixteen.push_back(pid);
  EXPECT_EQ(chat::ancestors_of(120, table(chain)), sixteen);
  EXPECT_EQ(chat::ancestors_of(102, table(chain)), (std::vector<std::uint32_t>{101, 100}));
  auto odd = table({{5, 5}, {6, 0}, {8, 6}});
  EXPECT_TRUE(chat::ancestors_of(5, odd).empty()) << "its own parent";
  EXPECT_EQ(chat::ancestors_of(8, odd), (std::vector<std::uint32_t>{6})) << "a parent of 0 ends the walk";
  EXPECT_TRUE(chat::ancestors_of(7, odd).empty()) << "gone";
}

// Three windows share one session. The highest id among the live ones wins: 5 at first, because 7
// has exited, then 2 once 5 has exited too. When none is left the link is cleared.
TEST_F(MonitorTest, ChatWindowsLinkTheirSessions) {
  auto add_chat = [&](std::uint32_t id, bool exited) {
    chat::Chat c;
    c.info.id = id;
    c.info.agent = "claude";
    c.info.sid = "chat-s";
    c.info.account = "기본";
    c.info.started = clock_;
    c.info.lastEvent = clock_;
    if (exited) c.info.exited = 1;
    chats_.lock()->emplace(id, std::move(c));
  };
  add_chat(2, false);
  add_chat(5, false);
  add_chat(7, true);
  tick();
  ASSERT_TRUE(find("chat-s"));
  EXPECT_EQ(find("chat-s")->chat, 5u);
  EXPECT_EQ(find("chat-s")->entry, "chat");
  chats_.lock()->at(5).info.exited = 2;
  tick();
  EXPECT_EQ(find("chat-s")->chat, 2u);
  chats_.lock()->at(2).info.exited = 3;
  tick();
  EXPECT_FALSE(find("chat-s")->chat);
}

// A stand-in for Claude Code on a private PATH: its session file has the fields Claude Code
// 2.1.358 writes on Linux (`procStart` is field 22 of /proc/PID/stat, clock ticks after boot),
// written whole and moved into place; a line on its input ends it and, as the agent does on
// exit, removes the file.
void write_fake_claude(const fs::path& bin) {
  std::ofstream out(bin / "claude", std::ios::binary | std::ios::trunc);
  // The script skips 21 words of the stat line to reach the start time, which works because its
  // process name has no space. CLAUDE_CONFIG_DIR decides the folder if set, otherwise HOME does.
  // The last read also returns at end of input, so closing its input ends it as well.
  out << R"(#!/bin/sh
dir="${CLAUDE_CONFIG_DIR:-$HOME/.claude}/sessions"
mkdir -p "$dir"
read -r _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ start _ < /proc/$$/stat
now=$(( $(date +%s%N) / 1000000 ))
printf '{"pid":%d,"sessionId":"fake-%d","cwd":"%s","startedAt":%s,"procStart":"%s","version":"2.1.358","peerProtocol":1,"peerFeatures":["notify_idle","reply_across_default_dirs","artifact_yield"],"kind":"interactive","entrypoint":"cli","pidDomain":"linux:3d1219c7c4c5404aaa1f6d2a48adfda4:pid:[4026531836]","asksForConvertedSkills":null,"messagingSocketPath":"/tmp/cc-socks/%d.sock","name":"fake","nameSource":"derived","nameSince":%s,"status":"idle","updatedAt":%s,"statusUpdatedAt":%s}' \
  $$ $$ "$PWD" "$now" "$start" $$ "$now" "$now" "$now" > "$dir/.$$.tmp"
mv "$dir/.$$.tmp" "$dir/$$.json"
read -r _
rm -f "$dir/$$.json"
)";
  // Closed before it can be run, so the whole script is on disk; running a file that is still open
  // for writing can fail.
  out.close();
  fs::permissions(bin / "claude", fs::perms::owner_all);
}

// A terminal as it is before the monitor has linked it: it has a pid but no session id.
term::Term agent_term(std::uint32_t id, std::optional<std::uint32_t> pid) {
  term::Term t;
  t.id = id;
  t.kind = "claude";
  t.pid = pid;
  return t;
}

// A child that starts the agent as its own child, the way a shell does: the grandchild's pid
// comes back through a pipe.
struct ShellWithAgent {
  // -1 means not started. The destructor relies on it: kill() with -1 would signal every process
  // the user may signal.
  pid_t shell = -1;
  pid_t agent = -1;

  ShellWithAgent() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    shell = fork_child([&] {
      pid_t grandchild = ::fork();
      if (grandchild == 0) {
        ::pause();
        ::_exit(0);
      }
      (void)!::write(fds[1], &grandchild, sizeof grandchild);
      ::pause();
      return 0;
    });
    ::close(fds[1]);
    // Blocks until the shell has sent the pid. A short read leaves -1, and a failed fork in the
    // shell sends -1 itself, so a test sees either failure by checking that agent is above 0.
    if (::read(fds[0], &agent, sizeof agent) != sizeof agent) agent = -1;
    ::close(fds[0]);
  }
  // A copy would kill and reap the same processes a second time.
  ShellWithAgent(const ShellWithAgent&) = delete;
  ShellWithAgent& operator=(const ShellWithAgent&) = delete;
  // The agent needs its own signal, since killing the shell does not end its child. Only the shell
  // is waited for, because the agent is not a child of this process.
  ~ShellWithAgent() {
    if (agent > 0) ::kill(agent, SIGKILL);
    if (shell > 0) {
      ::kill(shell, SIGKILL);
      wait_child(shell);
    }
  }
};

// The terminal knows only the shell's pid while the session file names the agent's, so the link
// has to be found by walking up from the agent. Terminal 4 has a pid beyond what Linux hands out
// and must stay unlinked.
TEST_F(MonitorTest, AgentTerminalLinksThroughItsShell) {
  ShellWithAgent processes;
  ASSERT_GT(processes.agent, 0);
  auto agent = static_cast<std::uint32_t>(processes.agent);
  terms_.lock()->emplace(3, agent_term(3, static_cast<std::uint32_t>(processes.shell)));
  terms_.lock()->emplace(4, agent_term(4, 999'999'999));
  write_session_file(agent, "first", "a.json");
  tick();
  EXPECT_EQ(terms_.lock()->at(3).sid, "first");
  EXPECT_FALSE(terms_.lock()->at(4).sid);
  EXPECT_EQ(find("first")->term, 3u);
  EXPECT_EQ(find("first")->pid, agent);
  EXPECT_EQ(count(kTermListEvent), 1u);
  tick();
  EXPECT_EQ(count(kTermListEvent), 1u) << "no change, no list";

  // The same process now reports another session, so the terminal has to move to it and the old
  // session must lose its terminal. That is one more change, hence a second list event.
  fs::remove(sessions_dir() / "a.json");
  write_session_file(agent, "second", "b.json");
  tick();
  EXPECT_EQ(terms_.lock()->at(3).sid, "second");
  EXPECT_EQ(find("second")->term, 3u);
  EXPECT_FALSE(find("first")->term);
  EXPECT_EQ(count(kTermListEvent), 2u);
}

// A missing sessions folder says nothing about which agents live, so three ticks leave both
// sessions as they were. An empty folder does say something: once it exists, the session last
// updated half a minute ago leaves on the next tick.
TEST_F(MonitorTest, WithoutAnyLiveRecordsNothingIsRetiredOrUnlinked) {
  add_session("hook-only", "claude", SessionStatus::questing, clock_ - 30'000);
  add_session("linked", "claude", SessionStatus::questing, clock_).term = 9;
  term::Term t = agent_term(9, 12345);
  t.sid = "linked";
  terms_.lock()->emplace(9, std::move(t));
  tick(3);
  EXPECT_EQ(find("hook-only")->status, SessionStatus::questing);
  EXPECT_EQ(find("linked")->term, 9u);
  fs::create_directories(sessions_dir());
  tick();
  EXPECT_EQ(find("hook-only")->status, SessionStatus::leaving);
}

class SleepyMonitorTest : public MonitorTest {
  void prepare(Config& config) override { config.sleepIdleMin = 10; }
};

// Each of the other three sessions has one reason to stay awake: typed text not yet sent, work in
// progress, or recent input. Only the rested one has none, and even that waits for tick 30, though
// it was already idle for eleven minutes at the start.
TEST_F(SleepyMonitorTest, IdleAgentTerminalsSleepOnTheThirtiethTick) {
  std::uint64_t long_ago = clock_ - 11 * kMinute;
  auto sleepy = [&](std::uint32_t id, const std::string& sid) {
    term::Term t = agent_term(id, 40'000 + id);
    t.sid = sid;
    t.lastInput = long_ago;
    return t;
  };
  add_session("rested", "claude", SessionStatus::returned, long_ago);
  add_session("typing", "claude", SessionStatus::returned, long_ago);
  add_session("working", "claude", SessionStatus::questing, long_ago);
  add_session("recent", "claude", SessionStatus::idle, long_ago);
  terms_.lock()->emplace(1, sleepy(1, "rested"));
  term::Term typing = sleepy(2, "typing");
  typing.typedPending = true;
  terms_.lock()->emplace(2, std::move(typing));
  terms_.lock()->emplace(3, sleepy(3, "working"));
  term::Term recent = sleepy(4, "recent");
  // At tick 30 the clock stands 29 seconds after the start, so this input is 9 minutes and 4
  // seconds old, just under the limit of ten minutes.
  recent.lastInput = clock_ + 25'000 - 9 * kMinute;
  terms_.lock()->emplace(4, std::move(recent));
  tick(29);
  EXPECT_TRUE(slept_.empty());
  tick();
  EXPECT_EQ(slept_, (std::vector<std::string>{"rested"}));
}

// The limit is the time 500: both the session's update and the terminal's last input must be
// older, so 100 passes and 1,000 does not. Each other entry breaks one condition.
TEST(MonitorIdleSleep, CandidatesNeedAnIdleTerminalAndAnIdleSession) {
  SessionList list;
  auto session = [&](std::string id, SessionStatus status, std::uint64_t updated) -> Adventurer& {
    Adventurer s;
    s.id = std::move(id);
    s.status = status;
    s.updated = updated;
    list.items.push_back(std::move(s));
    return list.items.back();
  };
  session("ok", SessionStatus::idle, 100);
  session("pending", SessionStatus::returned, 100).pending.push_back(PendingAsk{});
  session("question", SessionStatus::returned, 100).question = QuestionCard{};
  session("fresh", SessionStatus::returned, 1'000);
  session("exited", SessionStatus::returned, 100);
  session("slept", SessionStatus::returned, 100);
  session("shell", SessionStatus::returned, 100);
  std::map<std::uint32_t, term::Term> terms;
  std::uint32_t id = 0;
  auto term = [&](const std::string& sid) -> term::Term& {
    term::Term& t = terms[++id];
    t.id = id;
    t.kind = "claude";
    t.sid = sid;
    t.lastInput = 100;
    return t;
  };
  term("ok");
  term("pending");
  term("question");
  term("fresh");
  term("exited").exited = 5;
  term("slept").slept = true;
  term("shell").kind = "shell";
  // No session has this id, so there is nothing to judge as idle.
  term("nobody");
  // A second terminal of the same session with recent input: it does not qualify, so the id is
  // listed once, for the first terminal.
  term("ok").lastInput = 1'000;
  // A terminal with default fields, which names no session.
  terms[++id] = term::Term{};
  EXPECT_EQ(chat::idle_sleep_candidates(list, terms, 500), (std::vector<std::string>{"ok"}));
}

// A scripted agent on a private PATH writes its session file the way Claude Code does; with no
// hook at all the session appears through the file alone, stays while it idles and leaves
// once the agent has ended.
TEST_F(MonitorTest, AnAgentAppearsThroughItsSessionFileStaysIdleAndLeavesAfterExit) {
  fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  write_fake_claude(bin);
  // The test keeps the write end open, and with it the agent alive, until it sends the line that
  // ends it.
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  std::string path = bin.string() + ":/usr/bin:/bin";
  std::string path_var = "PATH=" + path;
  std::string home_var = "HOME=" + home().string();
  pid_t agent = fork_child([&] {
    ::dup2(input[0], 0);
    ::close(input[1]);
    char* argv[] = {const_cast<char*>("claude"), nullptr};
    // Only PATH and HOME are passed on, so CLAUDE_CONFIG_DIR cannot lead the script away from the
    // scratch home.
    char* envp[] = {path_var.data(), home_var.data(), nullptr};
    tv::platform::set_env("PATH", path.c_str());  // the search for the program uses the caller's PATH
    ::execvpe("claude", argv, envp);
    // Reached only if the program could not be started; the test then fails because no session
    // file appears.
    return 127;
  });
  ::close(input[0]);
  ASSERT_GT(agent, 0);
  // Running a program keeps the pid, so the number returned by the fork is the one the script puts
  // into its session id and file name.
  std::string sid = "fake-" + std::to_string(agent);
  fs::path file = sessions_dir() / (std::to_string(agent) + ".json");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(fs::exists(file)) << "the stand-in wrote no session file";
  // The script stamps the file with real time, and waiting for it took a while. Without this the
  // record could lie ahead of the fixture's clock.
  clock_ = platform::now_ms();
  tick(2);
  auto seen = find(sid);
  ASSERT_TRUE(seen) << "the session came from its file";
  EXPECT_EQ(seen->agent, "claude");
  EXPECT_EQ(seen->name, "fake");
  EXPECT_TRUE(seen->canType);
  EXPECT_EQ(seen->pid, static_cast<std::uint32_t>(agent));
  EXPECT_GE(count(kStateEvent), 1u);
  EXPECT_NE(payloads(kStateEvent).back().find(sid), std::string::npos);

  // The file is not rewritten meanwhile, so its times grow two minutes old. The live process must
  // be enough to keep the session.
  tick(120);
  ASSERT_TRUE(find(sid)) << "two idle minutes";
  EXPECT_NE(find(sid)->status, SessionStatus::leaving);

  ASSERT_EQ(::write(input[1], "\n", 1), 1);
  ::close(input[1]);
  // The script removes its file before it ends, so after this wait both the file and the process
  // are gone.
  wait_child(agent);
  EXPECT_FALSE(fs::exists(file));
  tick();
  EXPECT_EQ(find(sid)->status == SessionStatus::leaving, false) << "one missing tick only counts";
  tick();
  EXPECT_EQ(find(sid)->status, SessionStatus::leaving);
  // The session was marked as leaving one tick ago; with this it has been so for seven seconds,
  // enough to be dropped.
  clock_ += 6'000;
  tick();
  EXPECT_FALSE(find(sid));
}

// Codex sends SessionEnd long after /quit while its log is still a recent one: the session is
// not raised from the log again, neither on later ticks nor by the next start; a log that
// grows brings it back.
TEST_F(MonitorTest, AnEndedCodexSessionStaysGoneAcrossARestartUntilItsLogGrows) {
  codexHome_ = dir_ / "codex";
  // The folder carries today's date in local time, although the file name below has a fixed one.
  fs::path day = *codexHome_ / "sessions" / platform::local_time_text(clock_, "%Y") /
                 platform::local_time_text(clock_, "%m") / platform::local_time_text(clock_, "%d");
  fs::create_directories(day);
  fs::path log = day / "rollout-2026-12-28T02-00-00-c1.jsonl";
  write(log, R"({"timestamp":"2026-12-28T02:00:00.000Z","type":"session_meta","payload":{"id":"c1","cwd":"/work/app"}})"
             "\n");
  // Read again after the log was written, so the file is not newer than the clock.
  clock_ = platform::now_ms();
  tick(5);
  ASSERT_TRUE(find("c1")) << "raised from its log";
  {
    // The inner block gives the list's lock back before tick() needs it.
    auto list = core_->sessions.lock();
    for (Adventurer& s : list->items) {
      if (s.id == "c1") {
        s.status = SessionStatus::leaving;  // what its SessionEnd does
        s.updated = clock_;
      }
    }
  }
  // Covers ticks 6 to 70 and so thirteen codex passes, from 8 to 68, each of which could raise the
  // session again from the unchanged log.
  tick(65);
  EXPECT_FALSE(find("c1")) << "not again within the minute";
  EXPECT_TRUE(fs::exists(data() / "codex-ended.json"));

  monitor_.reset();  // a restart: the session list starts empty
  core_->sessions.lock()->items.clear();
  // The new monitor counts from 1, so its codex passes fall on ticks 3 and 8.
  tick(10);
  EXPECT_FALSE(find("c1")) << "not again after a restart";

  // The temporary stream is closed at the end of the statement, so the line is on disk before the
  // next codex pass, on tick 13.
  std::ofstream(log, std::ios::app) << R"({"type":"event_msg","payload":{"type":"user_message"}})" << "\n";
  tick(5);
  EXPECT_TRUE(find("c1")) << "its log grew";
}

// The app as start-up builds it runs the monitor on its own timers: a session file of a
// running process brings its session in, and the session leaves once the process has ended.
class StartedMonitorTest : public AppTest {
 protected:
  // Polls until the condition holds or the helper gives up. The app's timers run beside the test,
  // so a single look could come too early.
  template <class Pred>
  bool wait_for(Pred pred) {
    return eventually(pred);
  }
  // Copies the status under the lock; an empty result means the session is not in the list.
  std::optional<SessionStatus> status_of(const std::string& id) {
    auto list = core().sessions.lock();
    for (const Adventurer& s : list->items) {
      if (s.id == id) return s.status;
    }
    return std::nullopt;
  }
};

TEST_F(StartedMonitorTest, SessionFilesReachTheListWithoutAnyHook) {
  pid_t agent = fork_child([] {
    ::pause();
    return 0;
  });
  ASSERT_GT(agent, 0);
  auto pid = static_cast<std::uint32_t>(agent);
  fs::create_directories(default_claude() / "sessions");
  Json file{{"pid", pid},
            {"sessionId", "from-file"},
            {"cwd", "/work/app"},
            {"status", "busy"},
            {"procStart", std::to_string(platform::process_stat(pid).value_or(platform::ProcessStat{}).startTicks)},
            {"startedAt", platform::now_ms()},
            {"updatedAt", platform::now_ms()}};
  write(default_claude() / "sessions" / "agent.json", file.dump());
  EXPECT_TRUE(wait_for([&] { return status_of("from-file").has_value(); }));
  ::kill(agent, SIGKILL);
  // Until it is reaped, the killed child remains as a zombie with an entry in /proc. Its session
  // file is left in place, so the end of the process alone must make the session leave.
  wait_child(agent);
  // Leaving is a passing state that may fall between two looks, so a session already gone counts
  // as well.
  EXPECT_TRUE(wait_for([&] {
    auto status = status_of("from-file");
    return !status || *status == SessionStatus::leaving;
  }));
}

// Claude Code started in an in-app terminal (the stand-in, found on PATH): with no hook
// installed, its session reaches the list through its file alone, names its terminal, and
// leaves once the terminal's child has ended.
TEST_F(StartedMonitorTest, AgentInAnInAppTerminalAppearsAndLeaves) {
  fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  write_fake_claude(bin);
  std::optional<std::string> old_path = platform::env("PATH");
  // Set in the test's own process, because the terminal finds the program on that PATH. The old
  // value returns right after the opening, before a failed check could end the test.
  set_env("PATH", bin.string() + ":" + old_path.value_or("/usr/bin:/bin"));
  term::TermOpenArgs args;
  args.cwd = dir_.string();
  args.kind = "claude";
  auto opened = term::term_open(app(), args);
  if (old_path) set_env("PATH", *old_path);
  ASSERT_TRUE(opened.ok()) << opened.error();
  auto id = (*opened)["id"].get<std::uint32_t>();
  auto pid = (*opened)["pid"].get<std::uint32_t>();
  // Holds only if the terminal's child is the script itself, with no shell between them.
  std::string sid = "fake-" + std::to_string(pid);
  term::Terms& terms = term::terms_state(app());

  EXPECT_TRUE(wait_for([&] { return status_of(sid).has_value(); })) << "no session from the file";
  EXPECT_TRUE(wait_for([&] {
    // The terminal is read as a copy before the session list is locked. Both directions are
    // checked in the same look, since one link may show before the other.
    auto copy = term::term_copy(terms, id);
    auto list = core().sessions.lock();
    bool named = std::any_of(list->items.begin(), list->items.end(),
                             [&](const Adventurer& s) { return s.id == sid && s.term == id; });
    return named && copy && copy->sid == sid;
  })) << "the terminal and the session name each other";
  // Without a settings file no hook can have reported the session, which leaves its file as the
  // source.
  EXPECT_FALSE(std::filesystem::exists(default_claude() / "settings.json")) << "no hook installed";

  ASSERT_TRUE(term::term_kill(terms, id).ok());
  EXPECT_TRUE(wait_for([&] {
    auto status = status_of(sid);
    return !status || *status == SessionStatus::leaving;
  }));
}

}  // namespace
}  // namespace tv::test
