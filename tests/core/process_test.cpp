/*
 * Checks spawn_captured, which runs a child and reports how it ended together with its exit code
 * and both output streams. The cases build a request around a shell script, adjust its environment
 * or output cap, and look at the result. Descriptor inheritance is checked by letting the child
 * list its own open descriptors.
 */
#include "platform/process.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

namespace {

using tv::platform::CaptureEnd;
using tv::platform::CaptureRequest;
using tv::platform::spawn_captured;

// Sets only the program, arguments and a ten-second limit; tests fill in env or output_cap on the
// returned request.
CaptureRequest shell(const std::string& script) {
  CaptureRequest request;
  request.program = "sh";
  request.args = {"-c", script};
  request.time_limit = std::chrono::seconds(10);
  return request;
}

TEST(SpawnCaptured, ExitCodeAndBothStreams) {
  auto run = spawn_captured(shell("printf out; printf err >&2; exit 7"));
  EXPECT_EQ(run.end, CaptureEnd::exited);
  EXPECT_EQ(run.code, 7);
  EXPECT_EQ(run.out, "out");
  EXPECT_EQ(run.err, "err");
}

TEST(SpawnCaptured, EnvironmentChangesSetAndRemoveInOrder) {
  tv::platform::set_env("TV_SPAWN_GONE", "parent");
  auto request = shell("printf '%s|%s' \"${TV_SPAWN_GONE-unset}\" \"$TV_SPAWN_SET\"");
  // Changes apply in order, so the later value for TV_SPAWN_SET wins, and nullopt removes a
  // variable. In the script, ${TV_SPAWN_GONE-unset} gives "unset" only if the variable is absent,
  // not if it is merely empty.
  request.env = {{"TV_SPAWN_SET", "first"}, {"TV_SPAWN_GONE", std::nullopt}, {"TV_SPAWN_SET", "last"}};
  auto run = spawn_captured(request);
  tv::platform::unset_env("TV_SPAWN_GONE");
  EXPECT_EQ(run.end, CaptureEnd::exited);
  EXPECT_EQ(run.out, "unset|last");
}

std::set<std::string> open_fds_of_this_process() {
  std::set<std::string> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    fds.insert(entry.path().filename().string());
  }
  return fds;
}

// Whatever this process inherited without close-on-exec may pass on; the runner's own pipes
// must not.
TEST(SpawnCaptured, ChildGetsNoneOfTheRunnersDescriptors) {
  std::set<std::string> allowed = open_fds_of_this_process();
  allowed.insert({"0", "1", "2"});
  // cd and the star are handled by the shell itself, so the listing describes the spawned process
  // rather than a further child.
  auto run = spawn_captured(shell("cd /proc/$$/fd && printf '%s\\n' *"));
  ASSERT_EQ(run.end, CaptureEnd::exited);
  std::istringstream lines(run.out);
  std::string fd;
  int count = 0;
  while (std::getline(lines, fd)) {
    ++count;
    EXPECT_TRUE(allowed.count(fd)) << "fd " << fd << " leaked into the child";
  }
  // Without this, a listing that failed to show even the three standard streams could pass
  // unnoticed.
  EXPECT_GE(count, 3);
}

TEST(SpawnCaptured, EachStreamHasItsOwnCap) {
  struct Case {
    const char* script;
    CaptureEnd end;
  };
  // The cap is 4096 bytes for each stream. The first script writes 8192 in total and passes, while
  // 4097 on one stream is too much. The endless loop shows that the child is stopped at the cap,
  // as it would never finish by itself.
  const Case cases[] = {
      {"head -c 4096 /dev/zero; head -c 4096 /dev/zero >&2", CaptureEnd::exited},
      {"head -c 4097 /dev/zero", CaptureEnd::output_too_large},
      {"head -c 100000 /dev/zero >&2", CaptureEnd::output_too_large},
      {"while :; do echo flood; done", CaptureEnd::output_too_large},
  };
  for (const Case& c : cases) {
    auto request = shell(c.script);
    request.output_cap = 4096;
    EXPECT_EQ(spawn_captured(request).end, c.end) << c.script;
  }
}

}  // namespace
