/*
 * Checks how running agent sessions are found from files on disk and from the process table. The
 * tests go from parsing one session file, through matching its process start and reading whole
 * account folders, to the cache that saves repeated reads. Most of them put a made-up process
 * table in place of the system's, while one forks a real child and follows it until it is reaped.
 * The last groups cover live records made from chats in memory and the search for recent rollout
 * logs in day folders.
 */
#include "chat/session_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/core_fixture.h"
#include "platform/platform.h"
#include "platform/procs.h"
#include "support/child_process.h"

namespace tv::test {
namespace {

using Json = nlohmann::ordered_json;
using chat::LiveSession;

// The one process has its start on two scales: kStart counts steps of 100 nanoseconds, so
// 10'000'000 is a second, while kStartTicks is far smaller. A procStart may match on either scale.
constexpr std::uint32_t kLivePid = 4242;
constexpr std::uint64_t kStart = 133'000'000'000'000'000ULL;
constexpr std::uint64_t kStartTicks = 216'032;

// A process table of one running process that started at kStart, kStartTicks after boot.
chat::ProcessProbe one_live_process() {
  // For another pid the probe returns a default ProcessSeen, which the tests expect to count as
  // not running.
  return [](std::uint32_t pid) {
    if (pid != kLivePid) return chat::ProcessSeen{};
    return chat::ProcessSeen{true, kStart, kStartTicks};
  };
}

// A session file as Claude Code 2.1.358 writes it on Linux, pid and process start put in.
std::string real_session_file(std::uint32_t pid, std::uint64_t start_ticks) {
  // Only pid and procStart are replaced below. Other values, such as the 6421 in the socket path,
  // stay as they are, and so does the session id, which makes two files from this helper differ
  // only in those two fields.
  Json file = Json::parse(R"({"pid":6421,"sessionId":"a6d9eea0-7223-4488-bfd1-bd29a3a9f6a1","cwd":"/tmp/agents/proj",)"
                          R"("startedAt":1798425837553,"procStart":"135629","version":"2.1.358","peerProtocol":1,)"
                          R"("peerFeatures":["notify_idle","reply_across_default_dirs","artifact_yield"],)"
                          R"("kind":"interactive","entrypoint":"cli",)"
                          R"("pidDomain":"linux:3d1219c7c4c5404aaa1f6d2a48adfda4:pid:[4026531836]",)"
                          R"("asksForConvertedSkills":null,"messagingSocketPath":"/tmp/cc-socks/6421.sock",)"
                          R"("name":"proj-1e","nameSource":"derived","nameSince":1798425837553,"status":"idle",)"
                          R"("updatedAt":1798425837728,"statusUpdatedAt":1798425837728})");
  file["pid"] = pid;
  file["procStart"] = std::to_string(start_ticks);
  return file.dump();
}

// There is no procStart here, so for a record from this helper the process being alive is enough
// to match.
Json session_json(std::uint32_t pid = kLivePid, std::string sid = "s-1") {
  return Json{{"pid", pid}, {"sessionId", std::move(sid)}, {"cwd", "/work/app"}, {"status", "busy"}};
}

class SessionFilesTest : public TempDirTest {
 protected:
  // Makes the account's folder but not the sessions folder in it, so a test can have an account
  // without one.
  ClaudeAccount account(const std::string& id) {
    fs::path folder = dir_ / ("claude-" + id);
    fs::create_directories(folder);
    return {id, folder.string(), id, false};
  }
  // Calling this creates the sessions folder if it is missing, which by itself changes the result
  // of read_session_files from none to a list.
  fs::path sessions(const ClaudeAccount& a) {
    fs::path folder = fs::path(a.dir) / "sessions";
    fs::create_directories(folder);
    return folder;
  }
  // A missing result is reported as a failure but turned into an empty list, so the calling test
  // goes on without reading an empty optional.
  std::vector<LiveSession> read_one(const ClaudeAccount& a) {
    auto got = chat::read_session_files({a}, one_live_process());
    EXPECT_TRUE(got.has_value());
    return got.value_or(std::vector<LiveSession>{});
  }
};

TEST(SessionFileParse, FieldsOfTheRecord) {
  // The two late times differ on purpose: statusTime must take statusUpdatedAt (…500) and not
  // updatedAt (…900). The plus sign in procStart is dropped, and the unknown key "extra" is
  // ignored.
  Json file{{"pid", 77},
            {"sessionId", "abc"},
            {"cwd", "/w"},
            {"procStart", "+1234"},
            {"startedAt", 1'700'000'000'000ULL},
            {"kind", "interactive"},
            {"name", "refactor"},
            {"status", "waiting"},
            {"waitingFor", "permission prompt"},
            {"statusUpdatedAt", 1'700'000'000'500ULL},
            {"updatedAt", 1'700'000'000'900ULL},
            {"entrypoint", "cli"},
            {"hostSessionId", "local_9"},
            {"extra", {1, 2}}};
  // White space around the object must not make the file unreadable.
  auto parsed = chat::parse_session_file("  " + file.dump() + "\n");
  ASSERT_TRUE(parsed);
  const LiveSession& live = parsed->live;
  EXPECT_EQ(live.pid, 77u);
  EXPECT_EQ(live.sessionId, "abc");
  EXPECT_EQ(live.cwd, "/w");
  EXPECT_EQ(live.kind, "interactive");
  EXPECT_EQ(live.name, "refactor");
  EXPECT_EQ(live.status, "waiting");
  EXPECT_EQ(live.waitingFor, "permission prompt");
  EXPECT_EQ(live.statusTime, 1'700'000'000'500ULL);
  EXPECT_EQ(live.startedAt, 1'700'000'000'000ULL);
  EXPECT_EQ(live.entrypoint, "cli");
  EXPECT_EQ(live.hostSessionId, "local_9");
  EXPECT_EQ(parsed->procStart, 1234u);
}

TEST(SessionFileParse, TheAgentsOwnRecordReads) {
  auto parsed = chat::parse_session_file(real_session_file(kLivePid, kStartTicks));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->live.sessionId, "a6d9eea0-7223-4488-bfd1-bd29a3a9f6a1");
  EXPECT_EQ(parsed->live.name, "proj-1e");
  EXPECT_EQ(parsed->live.status, "idle");
  EXPECT_EQ(parsed->live.kind, "interactive");
  EXPECT_EQ(parsed->live.statusTime, 1798425837728u);
  EXPECT_EQ(parsed->procStart, kStartTicks);
  // This procStart is in ticks, so the match comes from startTicks and not from the file time.
  EXPECT_TRUE(chat::session_process_matches(*parsed, one_live_process()));
}

TEST(SessionFileParse, StatusTimeFallsBackToTheFileTime) {
  Json file = session_json();
  // Without statusUpdatedAt the time comes from updatedAt, and with neither of them it is 0 while
  // the record still parses.
  file["updatedAt"] = 1'700'000'000'000ULL;
  EXPECT_EQ(chat::parse_session_file(file.dump())->live.statusTime, 1'700'000'000'000ULL);
  EXPECT_EQ(chat::parse_session_file(session_json().dump())->live.statusTime, 0u);
}

TEST(SessionFileParse, OnlyLocalHostSessionsAreKept) {
  struct Case {
    Json value;
    std::string kept;
  };
  // The underscore is part of the prefix, so "local" alone is dropped. A dropped or null value
  // leaves the field empty and does not reject the file.
  for (const Case& c :
       std::vector<Case>{{"local_abc", "local_abc"}, {"local", ""}, {"remote_x", ""}, {nullptr, ""}}) {
    Json file = session_json();
    file["hostSessionId"] = c.value;
    auto parsed = chat::parse_session_file(file.dump());
    ASSERT_TRUE(parsed) << c.value;
    EXPECT_EQ(parsed->live.hostSessionId, c.kept) << c.value;
  }
}

TEST(SessionFileParse, UnreadableFilesGiveNothing) {
  std::string whole = session_json().dump();
  // A declared field that is repeated or has the wrong type rejects the whole file, even an
  // optional one such as name. 4294967296 is 2^32, one more than a 32-bit pid can hold.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no pid", R"({"sessionId":"a"})"},
      {"no session id", R"({"pid":5})"},
      {"empty session id", R"({"pid":5,"sessionId":""})"},
      {"session id twice", R"({"pid":5,"sessionId":"a","sessionId":"b"})"},
      {"pid twice", R"({"pid":5,"pid":6,"sessionId":"a"})"},
      {"negative pid", R"({"pid":-5,"sessionId":"a"})"},
      {"pid beyond 32 bits", R"({"pid":4294967296,"sessionId":"a"})"},
      {"fractional pid", R"({"pid":5.5,"sessionId":"a"})"},
      {"name of another type", R"({"pid":5,"sessionId":"a","name":7})"},
      {"time of another type", R"({"pid":5,"sessionId":"a","updatedAt":"soon"})"},
      {"half written", whole.substr(0, whole.size() / 2)},
      {"empty", ""},
      {"an array", "[5, \"a\"]"},
      {"two objects", whole + whole},
      {"invalid UTF-8", "{\"pid\":5,\"sessionId\":\"a\xff\"}"},
  };
  for (const auto& [what, text] : cases) EXPECT_FALSE(chat::parse_session_file(text)) << what;
  // The limits of that strictness: a repeated key the parser does not know is accepted, and null
  // for an optional field reads as if it were absent.
  EXPECT_TRUE(chat::parse_session_file(R"({"pid":5,"sessionId":"a","x":1,"x":2,"name":null})")) << "undeclared twice";
}

TEST(SessionFileParse, ProcessStartReadsAsUnsignedDecimal) {
  EXPECT_EQ(chat::parse_proc_start("+123"), 123u);
  EXPECT_EQ(chat::parse_proc_start("18446744073709551615"), 18446744073709551615ULL);
  // 18446744073709551616 is 2^64, one above the largest value accepted above, so it must fail and
  // not wrap to 0. A trailing space or a hex prefix fails as well, as the whole text has to be
  // digits after an optional plus.
  for (const char* bad : {"abc", "-5", "+", "", "18446744073709551616", "12 ", "0x10"}) {
    EXPECT_FALSE(chat::parse_proc_start(bad)) << bad;
  }
}

// Clock ticks after boot (as Claude Code writes them on Linux) match exactly; a file time
// within a second.
TEST(SessionFileParse, StartTimeMustMatchTheProcess) {
  struct Case {
    std::string procStart;
    bool kept;
  };
  // As a file time, 5'000'000 is half a second off and passes, while 10'000'000 is a full second
  // and already fails. Ticks have no such margin: one more or less fails. Text that is no number
  // counts as no start time, leaving the pid to decide, but "0" is a number and matches neither
  // scale.
  const std::vector<Case> cases = {
      {std::to_string(kStart), true},
      {std::to_string(kStart + 5'000'000), true},
      {std::to_string(kStart - 5'000'000), true},
      {std::to_string(kStart + 10'000'000), false},
      {std::to_string(kStart - 10'000'000), false},
      {"letters", true},
      {"-5", true},
      {"+", true},
      {"+" + std::to_string(kStart + 10'000'000), false},
      {std::to_string(kStartTicks), true},
      {"+" + std::to_string(kStartTicks), true},
      {std::to_string(kStartTicks + 1), false},
      {std::to_string(kStartTicks - 1), false},
      {"0", false},
  };
  for (const Case& c : cases) {
    Json file = session_json();
    file["procStart"] = c.procStart;
    auto parsed = chat::parse_session_file(file.dump());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(chat::session_process_matches(*parsed, one_live_process()), c.kept) << c.procStart;
  }
  // There is no procStart here either, so it fails only because no process has that pid.
  auto other = chat::parse_session_file(session_json(kLivePid + 1).dump());
  EXPECT_FALSE(chat::session_process_matches(*other, one_live_process()));
}

TEST_F(SessionFilesTest, ReadsQualifyingFilesOfTheAccount) {
  ClaudeAccount a = account("work");
  fs::path folder = sessions(a);
  write(folder / "1.json", session_json(kLivePid, "kept").dump());
  // Near misses of the .json ending: other case, a further suffix, no dot, nothing before the dot,
  // a longer ending. Their contents would qualify, so only the name can keep them out.
  for (const char* name : {"2.JSON", "3.json.bak", "json", ".json", "4.jsonl"}) {
    write(folder / name, session_json(kLivePid, name).dump());
  }
  // A good name whose pid is not running, then a directory with a good name: neither may add a
  // record or make the whole read fail.
  write(folder / "5.json", session_json(kLivePid + 1, "dead").dump());
  fs::create_directories(folder / "6.json");
  auto got = read_one(a);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].sessionId, "kept");
  EXPECT_EQ(got[0].account, "work");
}

TEST_F(SessionFilesTest, FilesUpTo64KiBAreRead) {
  ClaudeAccount a = account("a");
  fs::path folder = sessions(a);
  std::string text = session_json(kLivePid, "exact").dump();
  // JSON allows trailing spaces, so the padding changes only the size. This file is exactly
  // kSessionFileMax bytes long, and the one below is a single byte longer and is skipped.
  write(folder / "exact.json", text + std::string(chat::kSessionFileMax - text.size(), ' '));
  std::string big = session_json(kLivePid, "big").dump();
  write(folder / "big.json", big + std::string(chat::kSessionFileMax + 1 - big.size(), ' '));
  auto got = read_one(a);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].sessionId, "exact");
}

TEST_F(SessionFilesTest, NoFolderIsNoneAndAnEmptyFolderIsAnEmptyList) {
  ClaudeAccount first = account("first");
  ClaudeAccount second = account("second");
  // No result means that none of the given accounts has a sessions folder, which is also the
  // answer for no accounts at all. One existing folder is enough for a list, even an empty one.
  EXPECT_FALSE(chat::read_session_files({first, second}, one_live_process()));
  EXPECT_FALSE(chat::read_session_files({}, one_live_process()));
  sessions(second);
  auto empty = chat::read_session_files({first, second}, one_live_process());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  write(sessions(second) / "x.json", session_json().dump());
  auto got = chat::read_session_files({first, second}, one_live_process());
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].account, "second");
}

// Three seconds after the file's last change: long enough for the cache to keep what it read.
std::uint64_t settled_after(const fs::path& path) {
  // The later of the two times counts, because a test may set the modification time back while the
  // change time moves on. Dividing nanoseconds by 1'000'000 gives the milliseconds of the cache's
  // clock.
  auto stamp = platform::file_stamp(path);
  EXPECT_TRUE(stamp);
  return static_cast<std::uint64_t>(std::max(stamp->changedNs, stamp->modifiedNs) / 1'000'000) + 3'000;
}

// A kept file is not read again while it stays as it was. A rewrite of the same size with its
// old modification time put back, a file read right after its change and a file asked for
// again after a round without it are read again.
TEST_F(SessionFilesTest, TheCacheReadsOnlyFilesThatChanged) {
  fs::path path = sessions(account("a")) / "1.json";
  write(path, session_json(kLivePid, "s-aaaa").dump());
  auto first = platform::file_stamp(path);
  ASSERT_TRUE(first);
  std::uint64_t now = settled_after(path);
  // The clock holds now by reference, so the later assignments to now move the cache's time.
  chat::SessionFileCache cache([&] { return now; });
  EXPECT_EQ(cache.file(path)->live.sessionId, "s-aaaa");
  EXPECT_EQ(cache.file(path)->live.sessionId, "s-aaaa");
  // Two requests but one read: the second was answered from the cache.
  EXPECT_EQ(cache.reads(), 1u);

  // Written again until the file system's clock has moved on: within one of its steps the
  // rewrite would keep the stamp, which only a read that soon after a change can meet.
  do {
    write(path, session_json(kLivePid, "s-bbbb").dump());
  } while (platform::file_stamp(path)->changedNs == first->changedNs);
  // Puts the old modification time back and leaves the access time alone. As "s-aaaa" and "s-bbbb"
  // are equally long, size and modification time now look unchanged, and only the change time,
  // which a program cannot set this way, gives the rewrite away.
  timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                       {.tv_sec = first->modifiedNs / 1'000'000'000, .tv_nsec = first->modifiedNs % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ASSERT_EQ(platform::file_stamp(path)->modifiedNs, first->modifiedNs);
  now = settled_after(path);
  EXPECT_EQ(cache.file(path)->live.sessionId, "s-bbbb");
  EXPECT_EQ(cache.reads(), 2u);

  write(path, session_json(kLivePid, "s-cccc").dump());
  // Taking the 3'000 off again puts the clock at the moment of the change. What is read that early
  // is not kept, so both requests below read the file and the count goes from 2 to 4.
  now = settled_after(path) - 3'000;
  EXPECT_EQ(cache.file(path)->live.sessionId, "s-cccc");
  EXPECT_EQ(cache.file(path)->live.sessionId, "s-cccc");
  EXPECT_EQ(cache.reads(), 4u);

  // The settled file is read once more and kept, the fifth read. The first drop_unasked ends the
  // round in which it was asked for, the second ends a round without it and drops it, so the last
  // request is the sixth read.
  now = settled_after(path);
  cache.file(path);
  cache.drop_unasked();
  cache.drop_unasked();
  cache.file(path);
  EXPECT_EQ(cache.reads(), 6u);
}

// A kept file's process is still asked for every round.
TEST_F(SessionFilesTest, KeptFilesStillNeedTheirProcess) {
  ClaudeAccount a = account("a");
  fs::path path = sessions(a) / "1.json";
  write(path, session_json().dump());
  bool alive = true;
  // The probe gives no start times and the file has no procStart, so alive alone decides.
  chat::ProcessProbe probe = [&](std::uint32_t) { return chat::ProcessSeen{.alive = alive, .startFiletime = std::nullopt, .startTicks = std::nullopt}; };
  std::uint64_t now = settled_after(path);
  chat::SessionFileCache cache([&] { return now; });
  EXPECT_EQ(chat::read_session_files({a}, probe, &cache)->size(), 1u);
  // A dead process hides the session but does not drop the file from the cache: when it is alive
  // again the record returns, and the count below is still 1.
  alive = false;
  EXPECT_TRUE(chat::read_session_files({a}, probe, &cache)->empty());
  alive = true;
  EXPECT_EQ(chat::read_session_files({a}, probe, &cache)->size(), 1u);
  EXPECT_EQ(cache.reads(), 1u);
}

// The system's own process table: a running child with its real start time counts; once it
// has ended (a zombie first, then reaped) it does not, and neither does pid 0.
TEST_F(SessionFilesTest, LivenessFollowsTheRealProcess) {
  // The child only waits for a signal, so it stays alive until the kill below.
  pid_t child = fork_child([] {
    ::pause();
    return 0;
  });
  ASSERT_GT(child, 0);
  auto pid = static_cast<std::uint32_t>(child);
  auto start = platform::process_start_filetime(pid);
  ASSERT_TRUE(start);
  ClaudeAccount a = account("real");
  fs::path folder = sessions(a);
  Json file = session_json(pid, "child");
  file["procStart"] = std::to_string(*start);
  write(folder / "child.json", file.dump());
  write(folder / "zero.json", session_json(0, "zero").dump());
  Json moved = session_json(pid, "reused");
  // 20'000'000 steps are two seconds, well outside the margin of one second, as if the pid had
  // passed to another process.
  moved["procStart"] = std::to_string(*start - 20'000'000);
  write(folder / "reused.json", moved.dump());
  auto stat = platform::process_stat(pid);
  ASSERT_TRUE(stat);
  // The same check with ticks: the exact value counts, one tick more does not. Both files carry
  // the same session id, so it is the size check below, not the list of ids, that would notice the
  // second one getting in.
  write(folder / "agent.json", real_session_file(pid, stat->startTicks));
  write(folder / "reused-ticks.json", real_session_file(pid, stat->startTicks + 1));

  EXPECT_EQ(stat->parent, static_cast<std::uint32_t>(::getpid()));
  EXPECT_GT(platform::stat_rss_bytes(*stat), 0u);

  auto live = chat::read_session_files({a});
  ASSERT_TRUE(live);
  ASSERT_EQ(live->size(), 2u);
  std::vector<std::string> ids{(*live)[0].sessionId, (*live)[1].sessionId};
  // The order in which a directory lists its files is not fixed, so the ids are sorted before
  // comparing.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"a6d9eea0-7223-4488-bfd1-bd29a3a9f6a1", "child"}));

  ::kill(child, SIGKILL);
  // WNOWAIT waits for the child's end without reaping it, so the pid still exists as a zombie for
  // the next two checks. Without the flag that state would be gone, and wait_child would have no
  // child left to collect.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);  // a zombie now
  EXPECT_FALSE(platform::process_alive(pid));
  EXPECT_TRUE(chat::read_session_files({a})->empty());
  wait_child(child);
  EXPECT_TRUE(chat::read_session_files({a})->empty());
  EXPECT_FALSE(platform::process_alive(0));
}

TEST(ProcessNames, AProcessIsFoundByItsShortName) {
  // The name is read from the kernel and not written out here, so the test holds whatever the
  // binary is called, even if Linux has cut the name to its 15 bytes.
  std::ifstream comm("/proc/self/comm");
  std::string own;
  std::getline(comm, own);
  ASSERT_FALSE(own.empty());
  EXPECT_TRUE(platform::any_process_named(own));
  EXPECT_FALSE(platform::any_process_named(own + "-none"));
  EXPECT_FALSE(platform::any_process_named(""));
}

TEST(ChatLiveRecords, RunningClaudeChatsOnly) {
  std::map<std::uint32_t, chat::Chat> chats;
  // The pid is derived from the id, so chat 1 has pid 901. The fixed started and lastEvent values
  // must come back as startedAt and statusTime.
  auto add = [&](std::uint32_t id, std::string agent, bool busy, bool exited) {
    chat::Chat c;
    c.info.id = id;
    c.info.agent = std::move(agent);
    c.info.sid = "sid-" + std::to_string(id);
    c.info.cwd = "/w";
    c.info.account = "기본";
    c.info.pid = 900 + id;
    c.info.started = 1000;
    c.info.lastEvent = 2000;
    c.info.busy = busy;
    if (exited) c.info.exited = 3000;
    chats.emplace(id, std::move(c));
  };
  add(1, "claude", true, false);
  add(2, "claude", false, true);
  add(3, "codex", true, false);
  add(4, "claude", false, false);
  add(5, "claude", true, false);
  // Chat 5 is a running claude chat but has no session id, so it is left out. With 2 exited and 3
  // of another agent, 1 and 4 remain, in the order of the map's keys.
  chats.at(5).info.sid.clear();
  auto records = chat::chat_live_records(chats);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].sessionId, "sid-1");
  EXPECT_EQ(records[0].status, "busy");
  EXPECT_EQ(records[0].kind, "chat");
  EXPECT_EQ(records[0].entrypoint, "chat");
  EXPECT_EQ(records[0].statusTime, 2000u);
  EXPECT_EQ(records[0].startedAt, 1000u);
  EXPECT_EQ(records[0].pid, 901u);
  EXPECT_EQ(records[1].status, "idle");
}

class RecentRolloutsTest : public TempDirTest {
 protected:
  // The folder is sessions/year/month/day in local time, not UTC. Near midnight the two can name
  // different days.
  fs::path day(std::uint64_t at) {
    fs::path folder = dir_ / "sessions" / platform::local_time_text(at, "%Y") / platform::local_time_text(at, "%m") /
                      platform::local_time_text(at, "%d");
    fs::create_directories(folder);
    return folder;
  }
  // Has to be called after the file is written, since writing sets the modification time to the
  // present again.
  static void age(const fs::path& file, std::chrono::minutes by) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - by);
  }
  // The first line holds the id and the folder. The second stands for the rest of a log, which
  // must not disturb reading the first.
  static std::string meta(const std::string& id, const std::string& cwd) {
    return Json{{"type", "session_meta"}, {"payload", {{"id", id}, {"cwd", cwd}}}}.dump() + "\n{\"more\":1}\n";
  }
};

TEST_F(RecentRolloutsTest, LogsOfTheLastHalfHour) {
  std::uint64_t now = platform::now_ms();
  fs::path today = day(now);
  // The date in the name plays no part here: both dated files carry the same one, and the
  // modification time decides, with 29 minutes inside the half hour and 31 outside.
  write(today / "rollout-2026-01-01T10-00-00-fresh.jsonl", meta("fresh", "/w/a"));
  age(today / "rollout-2026-01-01T10-00-00-fresh.jsonl", std::chrono::minutes(29));
  write(today / "rollout-2026-01-01T10-00-00-old.jsonl", meta("old", "/w/b"));
  age(today / "rollout-2026-01-01T10-00-00-old.jsonl", std::chrono::minutes(31));
  // From here on the files are fresh, so what keeps one out is a missing or empty id, a first line
  // that is not JSON, the .zst ending or a name that does not begin with "rollout-".
  write(today / "rollout-x-noid.jsonl", R"({"payload":{"cwd":"/w"}})"
                                        "\n");
  write(today / "rollout-x-emptyid.jsonl", R"({"payload":{"id":""}})"
                                           "\n");
  write(today / "rollout-x-notjson.jsonl", "not json\n");
  write(today / "rollout-x-packed.jsonl.zst", meta("packed", "/w"));
  write(today / "other-x.jsonl", meta("other", "/w"));
  // A cwd of the wrong type only leaves the folder empty and the log is still listed, unlike in a
  // session file, where a wrong type rejects the record. The line also has no newline at its end.
  write(today / "rollout-x-nocwd.jsonl", R"({"payload":{"id":"nocwd","cwd":5}})");
  auto got = chat::recent_rollouts(dir_, now);
  ASSERT_TRUE(got);
  std::map<std::string, std::string> cwd_by_id;
  for (const auto& r : *got) cwd_by_id[r.id] = r.cwd;
  EXPECT_EQ(cwd_by_id, (std::map<std::string, std::string>{{"fresh", "/w/a"}, {"nocwd", ""}}));
}

TEST_F(RecentRolloutsTest, TodayComesBeforeYesterday) {
  std::uint64_t now = platform::now_ms();
  // 86'400'000 milliseconds are 24 hours. Both files are written just now, so yesterday's log is
  // recent enough to be listed although it lies in the older folder.
  std::uint64_t yesterday = now - 86'400'000;
  write(day(yesterday) / "rollout-a.jsonl", meta("late-last-night", ""));
  write(day(now) / "rollout-b.jsonl", meta("this-morning", ""));
  auto got = chat::recent_rollouts(dir_, now);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  // Yesterday's file was written first, and the day folder of today must still lead the list.
  EXPECT_EQ((*got)[0].id, "this-morning");
  EXPECT_EQ((*got)[1].id, "late-last-night");
}

TEST_F(RecentRolloutsTest, MissingLogsFolder) {
  // As with session files, a missing sessions folder gives no result, while an existing one
  // without logs gives an empty list.
  EXPECT_FALSE(chat::recent_rollouts(dir_, platform::now_ms()));
  fs::create_directories(dir_ / "sessions");
  auto got = chat::recent_rollouts(dir_, platform::now_ms());
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
}

}  // namespace
}  // namespace tv::test
