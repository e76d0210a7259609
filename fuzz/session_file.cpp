// Claude Code's session files and the first line of a Codex log, as the session monitor reads
// them from the agents' folders.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "chat/session_files.h"
#include "fuzz_support.h"
#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = tv::fuzz::as_text(data, size);
  if (auto file = tv::chat::parse_session_file(text)) (void)file->live.sessionId.size();
  (void)tv::chat::parse_proc_start(text);
  const auto& dir = tv::fuzz::scratch_dir();
  std::uint64_t now = tv::platform::now_ms();
  auto day = dir / "sessions" / tv::platform::local_time_text(now, "%Y") / tv::platform::local_time_text(now, "%m") /
             tv::platform::local_time_text(now, "%d");
  tv::fuzz::write_input(day / "rollout-x.jsonl", text);
  (void)tv::chat::recent_rollouts(dir, now);
  return 0;
}
