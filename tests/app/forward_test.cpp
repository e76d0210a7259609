/*
 * Tests the small program modes that pass hook and statusline input from stdin to the app over
 * loopback. The helpers for agent words, time limits, URLs and status text are checked directly.
 * The rest runs the real executable, with a LoopbackStub playing the app on the port that
 * write_config puts in the settings. Hook replies count only when signed for the request that
 * asked, so signed_reply computes the signature from the nonce read out of the received head.
 * Failures are expected to be quiet: exit code 0, with no output from a hook and the bare name
 * from the statusline.
 */
#include "app/forward.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <future>

#include <string>
#include <vector>

#include "app/cli_fixture.h"
#include "app/loopback_stub.h"
#include "core/scratch_home.h"
#include "core/sign.h"
#include "gate/hooks.h"
#include "platform/platform.h"
#include "usage/statusline.h"

namespace tv::app {
namespace {

using test::kKey;
using test::kToken;
using test::LoopbackStub;
using test::StubReply;
using test::StubRequest;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The closing newline matters: the tests compare the posted body byte for byte, so a forwarder
// that trimmed its input would fail.
const std::string kPayload = "{\"hook_event_name\":\"PermissionRequest\",\"tool_name\":\"Bash\"}\n";
const std::string kDecision = R"({"hookSpecificOutput":{"decision":{"behavior":"allow"}}})";

// The nonce the forwarder sent with the request.
std::string nonce_of(const StubRequest& request) {
  // Header names ignore case, so the search runs on a lower-case copy. Offsets are the same in
  // both strings, and the value is cut from the original with its case kept.
  std::string lower = request.head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t at = lower.find("\r\nx-hemlar-nonce: ");
  if (at == std::string::npos) return {};
  // 18 is the length of the searched text: 2 for the line break, 14 for the name, 2 for the colon
  // and space.
  std::size_t start = at + 18;
  return request.head.substr(start, request.head.find("\r\n", start) - start);
}

// The reply the app gives: bound to this request's nonce and body.
StubReply signed_reply(const StubRequest& request, const std::string& body, const std::string& key = kKey) {
  return {200, body, {{"x-hemlar-sig", reply_signature(key, nonce_of(request), request.body, body)}}};
}

TEST(AgentWord, KeepsOnlyRouteCharactersUpToForty) {
  EXPECT_EQ(clean_agent_word("codex"), "codex");
  EXPECT_EQ(clean_agent_word("claude@work"), "claude@work");
  EXPECT_EQ(clean_agent_word("my agent!"), "myagent");
  // Characters outside the route set are dropped, not replaced, so dots and slashes can't climb to
  // another route. The result can be empty, as the last case shows.
  EXPECT_EQ(clean_agent_word("../x/"), "x");
  EXPECT_EQ(clean_agent_word(std::string(50, 'a')), std::string(40, 'a'));
  EXPECT_EQ(clean_agent_word("?!"), "");
}

TEST(HookTimeLimit, FollowsTheServersWait) {
  // Zero gives a full day. The other values fit the wait plus 5 seconds: 600 gives 605, while 3
  // would give 8 and is raised to 10. The upper end stops at 86,345, which is 55 seconds short of
  // a day.
  EXPECT_EQ(hook_time_limit_secs(0), 86'400);
  EXPECT_EQ(hook_time_limit_secs(3), 10);
  EXPECT_EQ(hook_time_limit_secs(600), 605);
  EXPECT_EQ(hook_time_limit_secs(100'000), 86'345);
  EXPECT_EQ(forward_time_limit_secs("codex", 3), 10);
  // Claude, with or without an account suffix, gets the full day whatever the wait is; codex
  // follows the wait.
  EXPECT_EQ(forward_time_limit_secs("claude", 3), 86'400);
  EXPECT_EQ(forward_time_limit_secs("claude@work", 600), 86'400);
}

TEST(LoopbackUrl, OnlyThisPcsHookRoute) {
  EXPECT_TRUE(platform::is_loopback_hook_url("http://127.0.0.1:47821/brisquarn/claude/tok"));
  // In the first two, everything before the @ is user information and the real host is
  // evil.example, so a plain prefix check would accept them. The others differ in host name,
  // scheme, scheme case or route, or lack a port, and ".." would lead out of the route.
  for (const char* url : {"http://127.0.0.1:@evil.example/brisquarn/claude/tok", "http://127.0.0.1:x@evil.example/brisquarn/",
                          "http://localhost:47821/brisquarn/claude/tok", "https://127.0.0.1:47821/brisquarn/claude/tok",
                          "http://127.0.0.1:47821/other", "http://127.0.0.1:47821/brisquarn/../other",
                          "http://127.0.0.1:", "HTTP://127.0.0.1:47821/brisquarn/x"}) {
    EXPECT_FALSE(platform::is_loopback_hook_url(url)) << url;
  }
}

usage::StatuslineInfo info_of(const std::string& text) {
  // With exceptions off, text that isn't JSON becomes a discarded value that goes to
  // parse_statusline like any other.
  return usage::parse_statusline(json::parse(text, nullptr, false));
}

TEST(StatuslineText, BuildsThePiecesThatArePresent) {
  const std::uint64_t now = 1'700'000'000'000;
  // The extra 30 seconds show that the remaining time is cut to whole minutes: 3 h 7 min 30 s
  // reads 3:07.
  std::uint64_t reset = now + 3 * 3'600'000 + 7 * 60'000 + 30'000;
  auto info = info_of(R"({"rate_limits":{"five_hour":{"used_percentage":42.5,"resets_at":)" + std::to_string(reset) +
                      R"(},"seven_day":{"used_percentage":10}},"context_window":{"used_percentage":63.2}})");
  EXPECT_EQ(statusline_text(info, now), "톨바네 · 5시간 42% (3:07 뒤 회복) · 주간 10% · 컨텍스트 63%");
  EXPECT_EQ(statusline_text(info_of("null"), now), "톨바네");
  auto spend = info_of(R"({"rate_limits":{"spend_limit":{"used_percentage":43.5}}})");
  // 43.5 becomes 44 while 42.5 above became 42: halves go to the even neighbour.
  EXPECT_EQ(statusline_text(spend, now), "톨바네 · 지출 한도 44%");
}

TEST(StatuslineText, ResetTimeReadsSoonHoursOrDays) {
  const std::uint64_t now = 1'700'000'000'000;
  auto text = [&](std::uint64_t reset_ms) {
    usage::StatuslineInfo info;
    info.limits = RateLimits{};
    info.limits->fiveHour = LimitWindow{1.0, reset_ms};
    return statusline_text(info, now);
  };
  EXPECT_EQ(text(now), "톨바네 · 5시간 1% (곧 뒤 회복)");
  // A reset time in the past, even zero, reads the same as one that is due now, so the subtraction
  // must not wrap around.
  EXPECT_EQ(text(0), "톨바네 · 5시간 1% (곧 뒤 회복)");
  // One millisecond short of a day still reads as hours and minutes; exactly one day switches to
  // days.
  EXPECT_EQ(text(now + 86'399'999), "톨바네 · 5시간 1% (23:59 뒤 회복)");
  EXPECT_EQ(text(now + 86'400'000), "톨바네 · 5시간 1% (1일 뒤 회복)");
  EXPECT_EQ(text(now + 60'000), "톨바네 · 5시간 1% (0:01 뒤 회복)");
}

TEST(Statusline, ResetSecondsBecomeMillisecondsAndOddValuesAreNone) {
  // The percentage given as a string makes the weekly window vanish, and the empty cwd gives way
  // to workspace.current_dir.
  auto info = info_of(R"({"rate_limits":{"five_hour":{"used_percentage":5,"resets_at":1700000000},
      "seven_day":{"used_percentage":"10"}},"cwd":"","workspace":{"current_dir":"/w"},"model":{"display_name":""}})");
  ASSERT_TRUE(info.limits && info.limits->fiveHour);
  // 1,700,000,000 is taken as seconds and multiplied by 1000; the reset times in the tests above
  // were already in milliseconds and stay as they are.
  EXPECT_EQ(info.limits->fiveHour->resetsAt, 1'700'000'000'000u);
  EXPECT_FALSE(info.limits->sevenDay);
  EXPECT_EQ(info.folder, "/w");
  EXPECT_FALSE(info.model);
  // A reset time without a percentage makes no window, and with no window left there are no limits
  // at all.
  EXPECT_FALSE(info_of(R"({"rate_limits":{"five_hour":{"resets_at":1}}})").limits);
}

class StatuslineAccountTest : public test::ScratchHomeTest {};

TEST_F(StatuslineAccountTest, AccountComesFromClaudeConfigDir) {
  EXPECT_EQ(statusline_agent_word(), "statusline");
  set_env("CLAUDE_CONFIG_DIR", default_claude().string());
  EXPECT_EQ(statusline_agent_word(), "statusline");
  set_env("CLAUDE_CONFIG_DIR", (home() / ".claude-work").string());
  EXPECT_EQ(statusline_agent_word(), "statusline@work");
  // The account comes from the folder's own name, so the same name outside the home folder gives
  // the same suffix.
  set_env("CLAUDE_CONFIG_DIR", (dir_ / "other" / ".claude-work").string());
  EXPECT_EQ(statusline_agent_word(), "statusline@work");
  // This variable moves the default folder. The path that gave "@work" a moment ago is now the
  // default and loses its suffix.
  set_env("BRISQUARN_CLAUDE_DIR", (home() / ".claude-work").string());
  set_env("CLAUDE_CONFIG_DIR", (home() / ".claude-work").string());
  EXPECT_EQ(statusline_agent_word(), "statusline");
}

class ForwardRunTest : public test::CliRunTest {};

TEST_F(ForwardRunTest, HookPrintsOnlyAReplyBoundToItsOwnRequest) {
  // The stub calls whatever this holds at the time, so each case swaps the reply while the server,
  // its port and the written settings stay the same. It is assigned between runs, when no request
  // is open.
  std::function<StubReply(const StubRequest&)> answer;
  LoopbackStub server([&](const StubRequest& request) { return answer(request); });
  write_config(server.port());

  answer = [](const StubRequest& request) { return signed_reply(request, kDecision); };
  auto printed = run({"--hook", "claude"}, kPayload);
  EXPECT_EQ(printed.code, 0);
  EXPECT_EQ(printed.out, kDecision);
  ASSERT_EQ(server.requests().size(), 1u);
  const StubRequest first = server.requests()[0];
  EXPECT_EQ(first.body, kPayload);
  EXPECT_NE(first.head.find("content-type: application/json"), std::string::npos);
  EXPECT_TRUE(is_nonce(nonce_of(first))) << first.head;
  // A fully valid reply, but for the first request's nonce. Replaying it later has to fail because
  // each run sends a new nonce.
  const StubReply captured = signed_reply(first, kDecision);

  std::string upper = captured.headers[0].second;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::function<StubReply(const StubRequest&)> answer;
  };
  // Each case spoils one thing and leaves the rest valid, so a refusal points to the check that
  // made it.
  const std::vector<Case> refused{
      {"a captured signed reply replayed", [&](const StubRequest&) { return captured; }},
      {"a tampered body", [&](const StubRequest& r) {
         StubReply reply = signed_reply(r, kDecision);
         reply.body = R"({"hookSpecificOutput":{"decision":{"behavior":"deny"}}})";
         return reply;
       }},
      {"the body alone signed", [&](const StubRequest&) {
         // The key and the body are right here, but the signature covers neither the nonce nor the
         // request body.
         return StubReply{200, kDecision, {{"x-hemlar-sig", hmac_hex(kKey, kDecision)}}};
       }},
      {"upper-case digits", [&](const StubRequest& r) {
         // The same signature value in other letter case is refused, so the digits have to match
         // exactly.
         StubReply reply = signed_reply(r, kDecision);
         for (char& c : reply.headers[0].second) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return reply;
       }},
      {"another key", [&](const StubRequest& r) { return signed_reply(r, kDecision, std::string(32, 'f')); }},
      {"no signature", [&](const StubRequest&) { return StubReply{200, kDecision, {}}; }},
      {"a blank body", [&](const StubRequest& r) { return signed_reply(r, " \n\t"); }},
      {"status 403", [&](const StubRequest& r) {
         StubReply reply = signed_reply(r, kDecision);
         // The signature still fits, so the status alone causes the refusal.
         reply.status = 403;
         return reply;
       }},
  };
  for (const Case& c : refused) {
    answer = c.answer;
    auto silent = run({"--hook", "claude"}, kPayload);
    // A refused reply shows as silence. The exit code stays 0, so it can't be used to tell the
    // cases apart.
    EXPECT_EQ(silent.code, 0) << c.name;
    EXPECT_EQ(silent.out, "") << c.name;
  }
  // Every request had a nonce of its own.
  auto requests = server.requests();
  for (std::size_t i = 1; i < requests.size(); ++i) EXPECT_NE(nonce_of(requests[i]), nonce_of(first));
}

TEST_F(ForwardRunTest, HookSigTakesOnlyTheAgentFromItsArgumentsAndEverythingSecretFromConfigJson) {
  LoopbackStub server([&](const StubRequest& request) { return signed_reply(request, kDecision); });
  write_config(server.port());
  // An earlier install: another port, an old token and a short, wrong key on the command line.
  std::string stale = "http://127.0.0.1:1/brisquarn/claude@work/oldtoken";
  // The old URL points at port 1, so a request reaching the stub proves that the port came from
  // the settings. A verified reply proves the same for the key.
  auto printed = run({"--hook-sig", "shortkey", "--hook-url", stale}, kPayload);
  EXPECT_EQ(printed.code, 0);
  EXPECT_EQ(printed.out, kDecision);
  ASSERT_EQ(server.requests().size(), 1u);
  // Of the old URL just the agent word survives; its token has been replaced by the configured
  // one.
  EXPECT_EQ(server.requests()[0].path, "/brisquarn/claude@work/" + kToken);

  std::string port = std::to_string(server.port());
  // Key and token are correct wherever they appear, so these fail on the URL's shape or on a
  // missing argument.
  std::vector<std::vector<std::string>> refused{
      {"--hook-sig", kKey, "--hook-url", "http://127.0.0.1:@127.0.0.1:" + port + "/brisquarn/claude/" + kToken},
      {"--hook-sig", kKey, "--hook-url", "http://localhost:" + port + "/brisquarn/claude/" + kToken},
      {"--hook-sig", kKey, "--hook-url", "http://127.0.0.1:" + port + "/other/claude/" + kToken},
      {"--hook-sig", kKey, "--hook-url"},
      {"--hook-sig"},
  };
  for (const auto& args : refused) {
    auto silent = run(args, kPayload);
    EXPECT_EQ(silent.code, 0);
    EXPECT_EQ(silent.out, "");
  }
  // Still the single request from before: the bad command lines were turned down before anything
  // was posted.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ForwardRunTest, HookPostsToTheAgentsRouteWithTheSettingsOfConfigJson) {
  LoopbackStub server([&](const StubRequest& request) { return signed_reply(request, kDecision); });
  // The extra text is spliced into the settings JSON, hence its leading comma.
  write_config(server.port(), ", \"waitSecs\": 3");
  auto codex = run({"--hook", "codex"}, kPayload);
  EXPECT_EQ(codex.code, 0);
  EXPECT_EQ(codex.out, kDecision);
  auto plain = run({"--hook"}, kPayload);
  EXPECT_EQ(plain.out, kDecision);
  // Checks the route alone, so the output is dropped. The space and the exclamation mark are
  // cleaned away, which leaves claude@work.
  static_cast<void>(run({"--hook", "claude@work !"}, kPayload));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/brisquarn/codex/" + kToken);
  EXPECT_EQ(requests[0].body, kPayload);
  EXPECT_EQ(requests[1].path, "/brisquarn/claude/" + kToken);
  EXPECT_EQ(requests[2].path, "/brisquarn/claude@work/" + kToken);
}

// What another user sees of a process's command line: read through setpriv as nobody when the
// test runs as root, else straight from /proc (the file is readable by every user).
std::string command_line_seen_by_others(pid_t pid, const fs::path& scratch) {
  std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
  if (::geteuid() == 0 && fs::exists("/usr/bin/setpriv")) {
    fs::create_directories(scratch);
    return test::run_program({"/usr/bin/setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", "/bin/cat", path},
                             {"PATH=/usr/bin:/bin"}, "", scratch)
        .out;
  }
  return test::slurp(path);
}

// The children of a process, from /proc/<pid>/task/<pid>/children.
std::vector<pid_t> children_of(pid_t pid) {
  std::string text = test::slurp(fs::path("/proc") / std::to_string(pid) / "task" / std::to_string(pid) / "children");
  std::vector<pid_t> kids;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    // The kernel puts a space after each number, also the last, so empty pieces are skipped before
    // stol can throw on them.
    if (end > at) kids.push_back(static_cast<pid_t>(std::stol(text.substr(at, end - at))));
    at = end + 1;
  }
  return kids;
}

TEST_F(ForwardRunTest, WaitingForwarderShowsNeitherKeyNorTokenOnItsCommandLine) {
  std::promise<pid_t> started;
  // The request can arrive before posix_spawn has returned the pid to the test. The handler waits
  // on this future instead of reading a variable that may not be set yet.
  std::shared_future<pid_t> shell_pid = started.get_future().share();
  std::vector<std::string> seen;
  LoopbackStub server([&](const StubRequest& request) {
    // The request waits here, as a permission request waits for the user.
    pid_t pid = shell_pid.get();
    // The request is still unanswered here, so the forwarder is alive and its command line can be
    // read.
    seen.push_back(command_line_seen_by_others(pid, dir_ / "peek"));
    // A shell may replace itself with the command or run it as a child, so both the spawned
    // process and its children are looked at.
    for (pid_t kid : children_of(pid)) seen.push_back(command_line_seen_by_others(kid, dir_ / "peek"));
    return signed_reply(request, kDecision);
  });
  write_config(server.port());
  // As Claude Code runs an installed hook: the command text through the shell.
  std::string command = gate::hook_command({TOLLVANE_EXE}, gate::hook_url(server.port(), "기본", kToken));
  fs::path in = dir_ / "io" / "forwarder-in.txt";
  fs::path out = dir_ / "io" / "forwarder-out.txt";
  write(in, kPayload);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args{"/bin/sh", "-c", command};
  std::vector<std::string> env{"HOME=" + home().string(), "XDG_DATA_HOME=" + (dir_ / "data").string(), "PATH=/usr/bin:/bin"};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, as those of envp do into env, so neither vector
  // may change until posix_spawn has returned. Both lists need a null at the end.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  started.set_value(pid);
  // Waiting for the exit comes before the output file and seen are read; by then the handler has
  // filled seen and sent its reply.
  int status = 0;
  ::waitpid(pid, &status, 0);

  EXPECT_EQ(test::slurp(out), kDecision);
  ASSERT_FALSE(seen.empty());
  // Guards the checks below: an unreadable or empty command line would pass them without proving
  // anything.
  EXPECT_NE(seen.front().find("--hook"), std::string::npos) << seen.front();
  for (const std::string& line : seen) {
    EXPECT_EQ(line.find(kKey), std::string::npos) << line;
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;
  }
}

TEST_F(ForwardRunTest, WithoutADataFolderTheForwardersPostNothingAndCreateNothing) {
  LoopbackStub server([&](const StubRequest& request) { return signed_reply(request, kDecision); });
  fs::remove_all(dir_ / "data");
  // TMPDIR points to an empty folder of the test's own, so a temporary file left behind by a
  // forwarder shows up in the is_empty check.
  fs::path tmp = dir_ / "tmp";
  fs::create_directories(tmp);
  const std::vector<std::vector<std::string>> envs{
      {"HOME=" + home().string(), "XDG_DATA_HOME=" + (dir_ / "data").string(), "TMPDIR=" + tmp.string()},
      {"TMPDIR=" + tmp.string(), "PATH=/usr/bin:/bin"},  // neither HOME nor XDG_RUNTIME_DIR
  };
  std::string url = gate::hook_url(server.port(), "기본", kToken);
  for (const auto& env : envs) {
    // Each of the three forwarder forms runs under both environments. The stub is up throughout,
    // so an empty request list means that nothing was posted, not that nobody listened.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"--hook", "claude"}, {"--hook-sig", kKey, "--hook-url", url}, {"--statusline"}}) {
      args.insert(args.begin(), TOLLVANE_EXE);
      auto result = test::run_program(args, env, "{}", dir_ / "io");
      EXPECT_EQ(result.code, 0) << args[1];
      // The statusline still prints the bare name, while a hook without settings has nothing to
      // say.
      EXPECT_EQ(result.out, args[1] == "--statusline" ? "톨바네\n" : "") << args[1];
    }
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(dir_ / "data"));
  EXPECT_TRUE(fs::is_empty(tmp));
  // The XDG default for user data lies under ~/.local, so a fallback to it would leave this
  // folder.
  EXPECT_FALSE(fs::exists(home() / ".local"));
}

TEST_F(ForwardRunTest, HookWithoutSettingsOrAppPrintsNothing) {
  // Runs before write_config, so this is the case without settings; the one further down has
  // settings but no listener.
  auto no_config = run({"--hook", "codex"}, kPayload);
  EXPECT_EQ(no_config.code, 0);
  EXPECT_EQ(no_config.out, "");
  std::uint16_t closed = 0;
  {
    // The stub lends a port number and is destroyed at the end of the block, so connections to
    // that port are refused afterwards.
    LoopbackStub gone([](const StubRequest&) { return StubReply{}; });
    closed = gone.port();
  }
  write_config(closed);
  auto refused = run({"--hook", "codex"}, kPayload);
  EXPECT_EQ(refused.code, 0);
  EXPECT_EQ(refused.out, "");
}

// The executable copied alone, without the application module beside it: the forwarders still
// run, and every other mode says what is missing.
TEST_F(ForwardRunTest, TheForwardersRunWithoutTheAppModule) {
  LoopbackStub server([&](const StubRequest& request) { return signed_reply(request, kDecision); });
  write_config(server.port());
  fs::path lone = dir_ / "lone" / "tollvane";
  fs::create_directories(lone.parent_path());
  fs::copy_file(TOLLVANE_EXE, lone);
  std::vector<std::string> env{"HOME=" + home().string(), "XDG_DATA_HOME=" + (dir_ / "data").string(),
                               "PATH=/usr/bin:/bin"};
  auto forwarded = test::run_program({lone.string(), "--hook", "claude"}, env, kPayload, dir_ / "io");
  EXPECT_EQ(forwarded.code, 0);
  EXPECT_EQ(forwarded.out, kDecision);
  ASSERT_EQ(server.requests().size(), 1u);
  // Unlike the forwarders, these modes report failure: exit code 1, nothing on stdout and the
  // reason on stderr.
  for (const char* mode : {"--help", "--hook-status"}) {
    auto refused = test::run_program({lone.string(), mode}, env, "", dir_ / "io");
    EXPECT_EQ(refused.code, 1) << mode;
    EXPECT_EQ(refused.out, "") << mode;
    EXPECT_NE(refused.err.find("톨바네 앱 모듈을 불러오지 못했어요: "), std::string::npos) << refused.err;
  }
}

// A listener on a loopback port that belongs to another local user (uid 65534), in a child
// process; only root can make one. It never accepts until asked what reached it.
class ForeignListener {
 public:
  // One pipe carries a go byte to the child; the other brings back the port number first and the
  // collected bytes later. If any step fails, the port stays 0, which the caller has to check.
  ForeignListener() {
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to_child[1]);
      ::close(from_child[0]);
      // The child must not return from here, or it would carry on running the test program; serve
      // ends in _exit on every path.
      serve(to_child[0], from_child[1]);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    // The parent has closed its copies of the child's ends. If it still held the writing end of
    // the answer pipe, received would never see the end of the data.
    ask_ = to_child[1];
    answer_ = from_child[0];
    std::uint16_t port = 0;
    if (::read(answer_, &port, sizeof port) == sizeof port) port_ = port;
  }
  ~ForeignListener() {
    // The check matters: kill with pid -1 would signal every process that the test may signal,
    // which for root is nearly all of them.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (ask_ >= 0) ::close(ask_);
    if (answer_ >= 0) ::close(answer_);
  }
  // A copy would kill the same child and close the same descriptors twice.
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

  std::uint16_t port() const { return port_; }

  // What the connections waiting on the listener have sent so far.
  std::string received() {
    char go = 1;
    // The byte makes the child collect and then exit, and its exit ends the read loop below. This
    // works a single time, so ask after the forwarders have finished.
    if (::write(ask_, &go, 1) != 1) return "no answer";
    std::string text;
    char buffer[4096];
    while (true) {
      ssize_t n = ::read(answer_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  [[noreturn]] static void serve(int ask, int answer) {
    // The group goes first, because the process may no longer change it once it has given up root.
    // The socket is made after both, so it belongs to uid 65534.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(1);
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    // The port is left at 0, which lets the kernel choose a free one; getsockname then reads the
    // choice back into the same struct.
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), size) != 0 || ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
      ::_exit(1);
    }
    std::uint16_t port = ntohs(at.sin_port);
    if (::write(answer, &port, sizeof port) != sizeof port) ::_exit(1);
    char go = 0;
    // Until the byte comes, the kernel completes connections into the backlog and buffers what
    // they send, so a forwarder would see a normal listener. A closed pipe ends the child quietly.
    if (::read(ask, &go, 1) != 1) ::_exit(0);
    ::fcntl(listener, F_SETFL, O_NONBLOCK);
    // The listener no longer blocks, so accept fails once the backlog is empty and the loop ends
    // instead of waiting for more.
    for (int conn; (conn = ::accept(listener, nullptr, nullptr)) >= 0;) {
      ::fcntl(conn, F_SETFL, O_NONBLOCK);
      char buffer[4096];
      // Stops at the end of the stream or when nothing more is buffered, so a connection left open
      // can't hang the child.
      for (ssize_t n; (n = ::read(conn, buffer, sizeof buffer)) > 0;) {
        if (::write(answer, buffer, static_cast<std::size_t>(n)) != n) ::_exit(1);
      }
      // Marks each connection, so one that sent no bytes still leaves a trace.
      if (::write(answer, "|", 1) != 1) ::_exit(1);
    }
    ::_exit(0);
  }

  pid_t pid_ = -1;
  int ask_ = -1;
  int answer_ = -1;
  std::uint16_t port_ = 0;
};

TEST_F(ForwardRunTest, ForwardersSendNothingToAnotherUsersListenerOnThePort) {
  if (::geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root";
  ForeignListener squatter;
  ASSERT_NE(squatter.port(), 0);
  // A short wait keeps the hook's own time limit low, in case it should connect to this listener
  // that doesn't answer.
  write_config(squatter.port(), R"(, "waitSecs": 1)");
  auto hook = run({"--hook", "codex"}, kPayload);
  EXPECT_EQ(hook.code, 0);
  EXPECT_EQ(hook.out, "");
  auto status = run({"--statusline"}, "{}");
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(status.out, "톨바네\n");
  // Stricter than "no data": a bare connection would already have left a "|" here.
  EXPECT_EQ(squatter.received(), "");
}

TEST_F(ForwardRunTest, StatuslinePostsItsInputAndPrintsTheStatus) {
  LoopbackStub server([](const StubRequest&) { return StubReply{}; });
  write_config(server.port());
  // The 50 spare seconds cover the time until the program reads its own clock: the text stays 3:07
  // as long as that happens within them.
  std::uint64_t reset = platform::now_ms() + 3 * 3'600'000 + 7 * 60'000 + 50'000;
  std::string input = R"({"rate_limits":{"five_hour":{"used_percentage":42.5,"resets_at":)" + std::to_string(reset) +
                      R"(},"seven_day":{"used_percentage":10}},"context_window":{"used_percentage":63.2}})";
  auto shown = run({"--statusline"}, input);
  EXPECT_EQ(shown.code, 0);
  EXPECT_EQ(shown.out, "톨바네 · 5시간 42% (3:07 뒤 회복) · 주간 10% · 컨텍스트 63%\n");
  // Input that can't be parsed costs just the details on screen: it is still posted unchanged, to
  // the route of the account that CLAUDE_CONFIG_DIR names.
  auto bad = run({"--statusline"}, "not json", {"CLAUDE_CONFIG_DIR=" + (home() / ".claude-work").string()});
  EXPECT_EQ(bad.out, "톨바네\n");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/brisquarn/statusline/" + kToken);
  EXPECT_EQ(requests[0].body, input);
  EXPECT_EQ(requests[1].path, "/brisquarn/statusline@work/" + kToken);
  EXPECT_EQ(requests[1].body, "not json");
}

TEST_F(ForwardRunTest, StatuslineDoesNotWaitForASlowApp) {
  LoopbackStub server([](const StubRequest&) {
    // Longer than the 2.5 seconds allowed below, so the test passes only if the program gives up
    // before the reply comes.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return StubReply{};
  });
  write_config(server.port());
  auto started = std::chrono::steady_clock::now();
  auto shown = run({"--statusline"}, "{}");
  EXPECT_EQ(shown.out, "톨바네\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
}

}  // namespace
}  // namespace tv::app
