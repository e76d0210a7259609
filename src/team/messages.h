#pragma once
// The sealed content of a message between two PCs and the texts that travel with it: the
// content rules both sides check, the strict reader, and the cleaning of what another PC wrote
// before it reaches a session, the window or a notice.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/transcript.h"
#include "platform/result.h"
#include "team/sync.h"

namespace tv::term {
class Terms;
}

namespace tv::team {

inline constexpr std::size_t kDmMostChars = 8000;
inline constexpr std::size_t kDmMostImages = 2;
inline constexpr std::size_t kDmLargestImageData = 150000;  // base64 characters

struct DmImage {
  std::string mediaType;
  std::string data;  // standard base64 with padding
};

struct DmMsg {
  std::string text;
  std::vector<DmImage> images;
};

// Nothing, or the first content rule that fails: text length, image count, then per image its
// size, its base64, its signature and its type.
Status validate_dm(std::string_view text, const std::vector<DmImage>& images);
// "image/gif", "image/png", "image/jpeg" or "image/webp" from the first bytes; empty otherwise.
std::string_view image_type_of(std::string_view bytes);

// {"text","images":[{"mediaType","data"}]}, compact, `images` always written.
std::string dm_msg_json(const DmMsg& msg);
// An object (unknown keys skipped, a repeated key refused) or an array of the values in order;
// nothing but white space after the value.
Result<DmMsg> read_dm_msg(std::string_view text);

// A text of another PC as the window or a notice shows it: controls (TAB and, with
// `keep_newlines`, LF excepted), the line and paragraph separators and the bidirectional marks
// go; invalid UTF-8 comes out as U+FFFD.
std::string clean_shown_text(std::string_view text, bool keep_newlines);
// What is typed into a session: clean_shown_text, and TAB becomes a space, "@" becomes U+FF20.
// One pass: TAB becomes a space, LF stays only with `keep_newlines`, "@" becomes U+FF20, the
// other C0 and C1 controls, the line and paragraph separators and the bidirectional marks go.
// Invalid UTF-8 comes out as U+FFFD.
std::string clean_remote_text(std::string_view text, bool keep_newlines);
// The sender's name as a message shows it: cleaned without newlines, no "'", "[" or "]", at most
// 40 characters.
std::string sender_label(std::string_view name);
// "[다른 PC '{label}' 에서 보낸 말]", then a line break and the cleaned, trimmed text unless it is
// empty.
std::string remote_message_text(std::string_view label, std::string_view text);

// Characters (Unicode scalar values; an invalid byte sequence counts as one).
std::size_t char_count(std::string_view text);

// Strict JSON of another PC: a duplicate key anywhere fails the parse. Nothing but white space
// may follow the value.
Result<nlohmann::ordered_json> parse_strict_json(std::string_view text);

// ---- delivery into a local session ----

// The ways into a session; the app's own in app_delivery, fakes in tests.
struct Delivery {
  std::function<bool(const std::string& sid)> has_chat;
  std::function<Status(const std::string& sid, const std::string& text, const std::vector<DmImage>& images)> to_chat;
  std::function<Status(const std::string& sid, const std::string& text)> to_terminal;
  std::function<Status(const std::string& sid, const std::string& text)> to_console;
};
Delivery app_delivery(app::App& app);

// Puts a checked message into the session: its chat window with the images inline (any
// status), else its in-app terminal or the console it runs in, once it is free to take text;
// images are then written under "attachments/<day>" and their paths named in the text.
Status deliver_dm(Core& core, const Delivery& delivery, const std::string& sid, const std::string& text,
                  const std::vector<DmImage>& images);

// Types a text from another PC into the session's agent terminal as one bracketed paste and
// Enter after `pause`, only while the agent holds the terminal's foreground: never into a
// shell, nor into whatever program the agent has handed the terminal to.
Status type_remote_text(term::Terms& terms, std::string_view sid, std::string_view text,
                        const std::function<void()>& pause);

// Writes one image of a message as a new file "attachments/<%Y%m%d>/<%H%M%S%3f>-다른PC-<n>.<ext>";
// a taken name gets a number, nothing is overwritten. Answers the full path.
Result<std::filesystem::path> save_remote_image(const std::filesystem::path& data_dir, const DmImage& image,
                                                std::size_t n);

// ---- remote-seen.json ----

inline constexpr std::string_view kSeenFile = "remote-seen.json";

// The handled items of earlier runs; empty for a missing or unreadable file, or one that is not
// a single object of whole non-negative numbers.
SeenMap read_remote_seen(const std::filesystem::path& data_dir);
// Written whole through a temporary file, so that a torn write never forgets what was handled.
Status write_remote_seen(const std::filesystem::path& data_dir, const SeenMap& seen);

// ---- sending: team_send ----

struct TeamSendArgs {
  std::string member;
  std::string session;  // the session key the other PC publishes
  std::string text;
  std::vector<DmImage> images;
};

// Checks the message against the last snapshot of the other PC, seals it under the two PCs' key
// and queues it for the next snapshot; answers the new rid. `now` is the wall clock.
Result<std::string> team_send(Core& core, const TeamSendArgs& args, std::uint64_t now);

// ---- receiving and acknowledging ----

inline constexpr std::size_t kMostPerRound = 3;   // handled per sender and round
inline constexpr std::size_t kMostPerMinute = 10;  // passed per sender in a rolling minute
inline constexpr std::size_t kKeptStates = 300;
inline constexpr std::size_t kAnswerChars = 200;

// What the message steps keep from round to round.
struct MessageMemory {
  std::map<std::string, std::deque<std::uint64_t>> rateTimes;  // sender pk -> passed, oldest first
  // Every message this PC queued, by rid, as the steps saw it in the outgoing list: an ack from
  // its addressee is taken even after the message left the list, so that a late answer
  // replaces a failure recorded here.
  std::map<std::string, std::string> sentTo;
  std::deque<std::string> sentOrder;
  // The delivery states in the order they appeared, so that the oldest go first.
  std::deque<std::string> stateOrder;
  std::set<std::string> stateKnown;
};

// Opens, checks and delivers the messages addressed to this PC (at most 3 per sender and
// round, 10 per rolling minute), each marked in `seen` first so that it is handled once; queues
// one answer for each and raises quarn://remote-msg for each delivered. True when an answer
// was queued. `clock` reads the wall clock for the answers' times.
bool take_incoming_msgs(Core& core, const AppHandle& handle, const Delivery& delivery,
                        const std::vector<MemberView>& members, const TeamCfg& team, const std::string& me,
                        std::uint64_t now, SeenMap& seen, MessageMemory& memory,
                        const std::function<std::uint64_t()>& clock);

// Stores the answers other PCs gave to this PC's messages, drops the answered messages from the
// outgoing list and keeps the newest 300 states. True when the list became shorter.
bool take_msg_acks(Core& core, const std::vector<MemberView>& members, const std::string& me, MessageMemory& memory);

// ---- the round's steps ----

// What the steps reach outside the round; tests give their own.
struct TalkHooks {
  std::function<Delivery(app::App&)> delivery;
  std::function<std::uint64_t()> now;  // the wall clock, Unix ms
  // The transcript page of a local session (chat::read_transcript).
  std::function<Result<chat::TranscriptPage>(Core&, const std::string& sid, std::optional<std::uint64_t> known)>
      transcript;
};
// The app's delivery, clock and transcript reader.
TalkHooks default_talk_hooks();

// Fills the round's message and feed steps and remote-seen.json; the steps keep their memory
// (rate windows, feed caches) for as long as the round keeps them.
void add_talk_steps(RoundSteps& steps, TalkHooks hooks = default_talk_hooks());

}  // namespace tv::team
