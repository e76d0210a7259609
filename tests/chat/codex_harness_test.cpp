// The approval road of a Codex chat through the test harness, as the web UI drives it: the
// scripted app-server asks to run a command, the request shows in get_state, decide answers it,
// the app-server receives the decision and the journal holds it. Quitting leaves no child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/core_fixture.h"

namespace tv::test {
namespace {

using Json = nlohmann::ordered_json;

// The harness with its standard input and output on pipes.
class Harness {
 public:
  // The given environment replaces the test's own entirely. args[0] must be a path, since
  // posix_spawn doesn't search the PATH. A failure leaves pid_ at -1, which started() reports.
  Harness(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the child from inheriting the pipes' other ends. If it held the write
    // end of its own input, closing ours would never give it an end of file and quit() would wait
    // forever. The copies dup2 makes as 0 and 1 don't have the flag and stay open.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends are closed on this side by now, so a read reports the end once no process
    // holds the output open any more.
    input_ = in[1];
    output_ = out[0];
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;
  // Covers a test that an ASSERT ended before quit(): the child is killed first, since finish()
  // waits for it without a limit.
  ~Harness() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      finish();
    }
    if (output_ >= 0) ::close(output_);
  }

  bool started() const { return pid_ > 0; }

  // Later answers and events are looked for from here on.
  void call(const std::string& cmd, const Json& args) {
    // Set before the write, so a line caused by this command can't fall before the mark.
    mark_ = lines_.size();
    Json line = {{"cmd", cmd}, {"args", args}};
    std::string text = line.dump() + "\n";
    ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The first line since the last call that matches, reading at most 30 seconds for it.
  std::optional<Json> next(const std::function<bool(const Json&)>& wanted) {
    // One deadline for the whole search: each read gets only what is left of the 30 seconds, so a
    // stream of unwanted lines can't prolong it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The search starts at the mark and doesn't move it. Two searches after one call look at the
    // same lines, so they can find lines in either order, or the same line twice.
    for (std::size_t at = mark_;; ++at) {
      while (at == lines_.size()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        // A timeout and the end of the output both give nullopt; the caller can't tell them apart.
        if (left.count() <= 0 || !read_more(static_cast<int>(left.count()))) return std::nullopt;
      }
      if (wanted(lines_[at])) return lines_[at];
    }
  }

  std::optional<Json> answer() {
    return next([](const Json& line) { return line.contains("ok") || line.contains("err"); });
  }

  std::optional<Json> event(const std::string& name, const std::function<bool(const Json&)>& payload_wanted) {
    // An answer has no "event" and compares as empty. The payload is touched only once the name
    // fits, because [] on a const object needs the key to exist.
    return next([&](const Json& line) { return line.value("event", "") == name && payload_wanted(line["payload"]); });
  }

  // Ends its input, as the page's window closing ends the app, and waits for its exit code.
  int quit() {
    ::close(input_);
    // Marks the input as closed, so that finish() doesn't close the same number again.
    input_ = -1;
    return finish();
  }

 private:
  bool read_more(int limit_ms) {
    pollfd fd{output_, POLLIN, 0};
    if (::poll(&fd, 1, limit_ms) <= 0) return false;
    char buf[65536];
    ssize_t got = ::read(output_, buf, sizeof buf);
    if (got <= 0) return false;
    pending_.append(buf, static_cast<std::size_t>(got));
    // One read may bring several lines or part of one. From {"a":1}, a newline and {"b" the first
    // is parsed and the rest waits in pending_ for the next read.
    for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
      lines_.push_back(Json::parse(pending_.substr(0, nl)));
      pending_.erase(0, nl + 1);
    }
    // True means that bytes came, not that a line is complete; next() goes on reading until one
    // is.
    return true;
  }

  // Waits without a limit, so the caller must first have killed the child or closed its input.
  int finish() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Keeps the destructor from sending a signal to a pid that has been reaped and may belong to
    // another process.
    exited_ = true;
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    // A death by signal is told as a shell does: SIGKILL, 9, gives 137, so it can't pass for the
    // exit code 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  pid_t pid_ = -1;
  bool exited_ = false;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
  // Lines are only added, never removed, so mark_ stays a valid index.
  std::vector<Json> lines_;
  std::size_t mark_ = 0;
};

// The app runs in a process of its own here, so a test sees it only through its output lines and
// the files it leaves, never through its objects.
class CodexHarnessTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* sub : {"home", "data", "work"}) fs::create_directories(dir_ / sub);
  }

  fs::path work() const { return dir_ / "work"; }

  std::vector<std::string> received() const {
    std::vector<std::string> lines;
    std::istringstream in(read(work() / "codex-log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

// Serves as the condition on the state event: earlier states without a request are passed over.
bool has_pending(const Json& state) {
  for (const Json& session : state["adventurers"]) {
    if (!session["pending"].empty()) return true;
  }
  return false;
}

TEST_F(CodexHarnessTest, ACommandApprovalGoesThroughGetStateAndDecide) {
  {
    std::ofstream script(work() / "codex-script");
    script << "expect initialize\n"
              "reply {\"userAgent\":\"codex\"}\n"
              "expect initialized\n"
              "expect thread/start\n"
              "reply {\"thread\":{\"id\":\"thr-h\"},\"approvalPolicy\":\"on-request\"}\n"
              "expect turn/start\n"
              "send {\"method\":\"turn/started\",\"params\":{\"turn\":{\"id\":\"t1\"}}}\n"
              "send {\"id\":\"x1\",\"method\":\"item/commandExecution/requestApproval\",\"params\":"
              "{\"threadId\":\"thr-h\",\"turnId\":\"t1\",\"itemId\":\"c1\",\"command\":\"ls\",\"reason\":\"look\"}}\n"
              "await-id \"x1\"\n"
              "send "
              "{\"method\":\"item/completed\",\"params\":{\"item\":{\"type\":\"commandExecution\",\"id\":\"c1\"}}}\n";
  }
  // HOME and the data folder lie in the temporary folder, so the user's own files stay out of the
  // run. The PATH puts the fake before a real codex.
  Harness harness(
      {TOLLVANE_HARNESS, "--data", (dir_ / "data").string()},
      {"HOME=" + (dir_ / "home").string(), std::string("PATH=") + TOLLVANE_FAKE_CODEX_DIR + ":/usr/bin:/bin"});
  ASSERT_TRUE(harness.started());

  harness.call("chat_open", {{"cwd", work().string()}, {"agent", "codex"}});
  auto opened = harness.answer();
  ASSERT_TRUE(opened && opened->contains("ok")) << (opened ? opened->dump() : "no answer");
  EXPECT_EQ((*opened)["ok"]["sid"], "thr-h");
  harness.call(
      "chat_send",
      {{"sessionId", "thr-h"}, {"text", "look around"}, {"images", Json::array()}, {"files", Json::array()}});
  auto sent = harness.answer();
  ASSERT_TRUE(sent && sent->contains("ok")) << (sent ? sent->dump() : "no answer");
  // The event may come before or after the answer to chat_send; both are searched for from the
  // same mark.
  ASSERT_TRUE(harness.event("quarn://state", has_pending));

  harness.call("get_state", Json::object());
  auto state = harness.answer();
  ASSERT_TRUE(state && state->contains("ok"));
  Json session = (*state)["ok"]["adventurers"][0];
  EXPECT_EQ(session["id"], "thr-h");
  EXPECT_EQ(session["agent"], "codex");
  EXPECT_EQ(session["status"], "awaiting");
  Json ask = session["pending"][0];
  EXPECT_EQ(ask["tool"], "Bash");
  EXPECT_EQ(ask["summary"], "ls");
  EXPECT_FALSE(ask["suggestAlways"].get<bool>());

  // The id goes back exactly as get_state gave it, the way the page does it.
  harness.call("decide", {{"reqId", ask["reqId"]}, {"decision", "always"}});
  auto decided = harness.answer();
  ASSERT_TRUE(decided && decided->contains("ok")) << (decided ? decided->dump() : "no answer");
  // The app-server sends its item's end only once it has read the decision.
  ASSERT_TRUE(harness.event("chat://changed", [](const Json&) { return true; }));
  ASSERT_TRUE(harness.event("chat://list", [](const Json&) { return true; }));
  // One read is enough, since the events waited for above come after the fake has read the
  // decision.
  std::vector<std::string> lines = received();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      R"({"jsonrpc":"2.0","id":"x1","result":{"decision":"acceptForSession"}})"),
            lines.end());

  // Read while the app still runs, to have the pid at hand once it has quit.
  int fake_pid = std::stoi(read(work() / "codex-pid"));
  EXPECT_EQ(harness.quit(), 0);
  // Checked at once after quit(): the app must have ended its child before it exits itself.
  EXPECT_TRUE(::kill(fake_pid, 0) != 0 && errno == ESRCH) << "the app-server outlived the app";

  std::istringstream journal(read(dir_ / "data" / "journal.jsonl"));
  std::vector<Json> decisions;
  for (std::string line; std::getline(journal, line);) {
    Json entry = Json::parse(line);
    if (entry["kind"] == "decision") decisions.push_back(entry);
  }
  // Exactly one entry: quitting must not journal the decided request a second time as closed.
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_EQ(decisions[0]["sid"], "thr-h");
  EXPECT_EQ(decisions[0]["tool"], "Bash");
  EXPECT_EQ(decisions[0]["result"], "always");
  EXPECT_EQ(decisions[0]["via"], "app");
}

}  // namespace
}  // namespace tv::test
