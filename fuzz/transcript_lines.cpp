// The agents' transcripts as the readers meet them: the text through both line readers, and
// the bytes as a plain and as a zstd-compressed log through the stream and the tail reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "chat/claude_lines.h"
#include "chat/codex_lines.h"
#include "chat/transcript_stream.h"
#include "fuzz_support.h"

namespace {

void read_all(const std::filesystem::path& path) {
  (void)tv::chat::read_log_tail(path, 4096, std::uint64_t{1} << 24);
  auto stream = tv::chat::LogStream::open(path, {0, std::uint64_t{1} << 24});
  if (!stream) return;
  // A small buffer keeps each run cheap and sends lines over its end.
  tv::chat::LineReader reader(std::move(*stream), 256, 0, 64);
  tv::chat::Line line;
  while (true) {
    auto more = reader.next(line);
    if (!more || !*more) break;
    (void)tv::chat::parse_json_line(line.text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = tv::fuzz::as_text(data, size);
  std::string valid = tv::chat::lossy_utf8(std::string(text));
  (void)tv::chat::claude_lines(valid);
  (void)tv::chat::codex_lines(valid);
  (void)tv::chat::rfc3339_ms(text);
  const auto& dir = tv::fuzz::scratch_dir();
  tv::fuzz::write_input(dir / "log.jsonl", text);
  read_all(dir / "log.jsonl");
  tv::fuzz::write_input(dir / "log.jsonl.zst", text);
  read_all(dir / "log.jsonl.zst");
  return 0;
}
