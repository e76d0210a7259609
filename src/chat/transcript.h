#pragma once
// Transcript messages: the one record every transcript view shows, the small helpers the line
// readers share, and reading the conversation of one session (Claude Code transcripts and
// Codex session logs) as its last messages.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace tv {
struct Core;
}

namespace tv::chat {

using Json = nlohmann::ordered_json;

// One message of a transcript as the application shows it.
struct Msg {
  std::string role;  // "user" or "assistant"
  std::string kind;  // "text", "thinking", "tool" or "result"
  std::string text;  // already cut to the limit of its kind
  std::optional<std::string> tool;  // kind "tool" only
  std::uint64_t ts = 0;  // Unix ms of the line; 0 when unknown
  bool error = false;    // a tool result that reports a failure

  bool operator==(const Msg&) const = default;
};

// {"role","kind","text","tool","ts","error"}, every key always written, tool null when absent.
Json msg_json(const Msg& msg);
// Sets `key` of the object to the array of the messages.
void write_msgs(Json& object, std::string_view key, const std::vector<Msg>& msgs);

// An id that may become part of a file name: not empty, ASCII letters, digits and "-" only.
bool is_transcript_id(std::string_view id);

// The session's transcript "<folder>/projects/<dir>/<id>.jsonl" in the first account folder
// that has it, the folders in order; a plain file only (no folder, no link). Ids that are not
// transcript ids find nothing.
std::optional<std::filesystem::path> find_claude_transcript(const std::vector<std::filesystem::path>& folders,
                                                            std::string_view id);

// An RFC 3339 date and time as Unix ms (may be negative); none when the text is not one.
std::optional<std::int64_t> rfc3339_ms(std::string_view text);
// The line's "timestamp" as Unix ms; 0 when missing, not RFC 3339 or before 1970.
std::uint64_t json_timestamp_ms(const Json& line);

// The text when it has at most `limit` characters, else its first `limit` characters and
// "\n… ({n}자 더)" with the number left out. Invalid UTF-8 counts and comes out as U+FFFD.
std::string clip_with_count(std::string_view text, std::size_t limit);

// One line of JSON; a discarded value when the line is not JSON. "\uD800"-style escapes of lone
// surrogates, which the agents' writers can leave in cut texts, read as U+FFFD.
Json parse_json_line(std::string_view line);
// The line with every escape of a lone surrogate written as the escape of U+FFFD; none when it
// has no surrogate escape at all, so a reader that refused the line can try once more.
std::optional<std::string> surrogates_mended(std::string_view line);

// Calls `each` with every piece of the text between line feeds, in order.
template <class Each>
void for_each_line(std::string_view text, Each&& each) {
  while (!text.empty()) {
    std::size_t feed = text.find('\n');
    each(text.substr(0, feed));
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
}

// ---- one session's transcript ----

inline constexpr std::uint64_t kTranscriptTail = 4'194'304;  // bytes read from the end
inline constexpr std::size_t kTranscriptMessages = 400;
inline constexpr std::string_view kTranscriptNotFound =
    "이 세션의 기록 파일을 찾지 못했어요(다른 PC의 세션이거나 아직 첫 응답 전)";

struct TranscriptPage {
  std::vector<Msg> messages;  // oldest first, at most 400; empty when unchanged
  bool truncated = false;     // older messages exist that are not in `messages`
  std::uint64_t size = 0;     // the file's size in bytes
  bool unchanged = false;     // the file's size equals the known size given
};
// {"messages","truncated","size","unchanged"}
Json transcript_page_json(const TranscriptPage& page);

enum class TranscriptFormat { claude, codex };

struct TranscriptFile {
  std::filesystem::path path;
  TranscriptFormat format = TranscriptFormat::claude;
};

// The Codex log of a session under "<home>/sessions": a file "rollout-…-<id>.jsonl" (or
// ".jsonl.zst") anywhere below, else a file of today's or yesterday's date folder
// ("%Y/%m/%d", `today` and `yesterday`) whose first line names the id at "/payload/id". Ids
// shorter than 8 bytes or with other characters than ASCII letters, digits and "-" find nothing.
std::optional<std::filesystem::path> find_codex_log(const std::filesystem::path& home, std::string_view id,
                                                    const std::vector<std::string>& dateFolders);

// Where the session's transcript is: Claude Code's accounts first, then Codex's home.
std::optional<TranscriptFile> find_transcript(const std::vector<std::filesystem::path>& claudeFolders,
                                              const std::optional<std::filesystem::path>& codexHome,
                                              std::string_view id, const std::vector<std::string>& dateFolders);

// The messages of a transcript's text, in file order.
std::vector<Msg> transcript_msgs(std::string_view text, TranscriptFormat format);

// The page of one transcript file: unchanged when `knownSize` equals its size, else its last
// messages read from its last 4 MiB.
Result<TranscriptPage> read_transcript_file(const TranscriptFile& file, std::optional<std::uint64_t> knownSize,
                                            std::uint64_t maxDecompressed);

// The page of a session's transcript, searched in every account and in Codex's home. Runs on a
// blocking worker.
Result<TranscriptPage> read_transcript(Core& core, std::string_view sessionId, std::optional<std::uint64_t> knownSize);

}  // namespace tv::chat
