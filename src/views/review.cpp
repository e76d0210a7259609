/*
 * Works out which file edits an agent asked for after each user prompt and sets them beside the
 * working tree's git diff. review_turn_edits takes the diff, finds the session's transcript and
 * passes the text of its tail to review_turns, which feeds a ReviewReader line by line. User lines
 * open turns or report failed calls; assistant lines add edits to the newest turn. The reader's
 * call list points into its turns by index, so lines must arrive in file order and the turns be
 * taken once, at the end. changes_json writes the result out as JSON.
 */
#include "views/review.h"

#include <algorithm>
#include <utility>

#include "chat/transcript.h"
#include "chat/transcript_stream.h"
#include "core/ids.h"
#include "core/optional_json.h"

namespace tv::views {
namespace {

using Json = nlohmann::ordered_json;

// A missing member, a value that is not a string and an empty string all give an empty text.
std::string text_field(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Needs no type check first: find on a JSON value that is not an object returns end().
bool is_true(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

bool typed(const Json& element, std::string_view type) { return element.is_object() && text_field(element, "type") == type; }

// The prompt a user line carries: its content text, or the first text element's.
std::optional<std::string> user_text(const Json& content) {
  if (content.is_string()) return content.get<std::string>();
  if (!content.is_array()) return std::nullopt;
  for (const Json& element : content) {
    if (!typed(element, "text")) continue;
    auto text = element.find("text");
    // The first text element decides: if its text is unusable there is no prompt, even when later
    // elements have one.
    if (text == element.end() || !text->is_string()) return std::nullopt;
    return text->get<std::string>();
  }
  return std::nullopt;
}

// An empty `oldKey` marks a tool whose input carries no replaced text. The limit applies to the
// old and the new text separately.
ReviewEdit edit_of(const std::string& tool, const std::string& file, const Json& input, std::string_view oldKey,
                   std::string_view newKey, std::size_t limit) {
  return ReviewEdit{.tool = tool, .file = file,
                    .oldText = oldKey.empty() ? std::string() : chat::clip_with_count(text_field(input, oldKey), limit),
                    .newText = chat::clip_with_count(text_field(input, newKey), limit)};
}

// The edits one tool call makes, by its name.
std::vector<ReviewEdit> call_edits(const std::string& name, const Json& input) {
  if (name == "Edit") return {edit_of(name, text_field(input, "file_path"), input, "old_string", "new_string", 8000)};
  if (name == "Write") return {edit_of(name, text_field(input, "file_path"), input, "", "content", 12000)};
  if (name == "NotebookEdit") return {edit_of(name, text_field(input, "notebook_path"), input, "", "new_source", 8000)};
  std::vector<ReviewEdit> edits;
  if (name != "MultiEdit" || !input.is_object()) return edits;
  auto list = input.find("edits");
  if (list == input.end() || !list->is_array()) return edits;
  const std::string file = text_field(input, "file_path");
  for (const Json& element : *list) {
    // Edits of one call past the twentieth are dropped.
    if (edits.size() == 20) break;
    edits.push_back(edit_of(name, file, element, "old_string", "new_string", 4000));
  }
  return edits;
}

// Where a call's edits begin. Indexes are kept because pointers would dangle when the vectors
// grow. If a turn holds 2 edits and a call adds 3, `firstEdit` is 2.
struct CallEntry {
  std::string id;
  std::size_t turn = 0;
  std::size_t firstEdit = 0;
};

class ReviewReader {
 public:
  void line(std::string_view text) {
    Json line = chat::parse_json_line(text);
    // A line that does not parse is no object either, so it is passed over here.
    if (!line.is_object() || is_true(line, "isSidechain")) return;
    const std::string type = text_field(line, "type");
    if (type != "user" && type != "assistant") return;
    const std::uint64_t ts = chat::json_timestamp_ms(line);
    // A static null stands in for missing content, so the handlers get a valid reference and find
    // neither text nor array in it.
    static const Json kNull;
    const Json* content = &kNull;
    auto message = line.find("message");
    if (message != line.end() && message->is_object()) {
      auto found = message->find("content");
      if (found != message->end()) content = &*found;
    }
    if (type == "user") user_line(line, *content, ts);
    else assistant_line(*content, ts);
  }

  std::vector<ReviewTurn> take() {
    // Turns without edits go first so that they use up none of the 60 places; after the reversal
    // the resize drops the oldest.
    std::erase_if(turns_, [](const ReviewTurn& turn) { return turn.edits.empty(); });
    std::reverse(turns_.begin(), turns_.end());
    if (turns_.size() > kReviewTurns) turns_.resize(kReviewTurns);
    return std::move(turns_);
  }

 private:
  void user_line(const Json& line, const Json& content, std::uint64_t ts) {
    std::optional<std::string> text = user_text(content);
    // A meta line or a text that begins with '<' opens no turn, so edits after it still count to
    // the turn before.
    if (text && !trim_white_space(*text).starts_with('<') && !is_true(line, "isMeta")) {
      turns_.push_back(ReviewTurn{.prompt = chat::clip_with_count(trim_white_space(*text), 300), .ts = ts});
    }
    if (!content.is_array()) return;
    for (const Json& element : content) {
      if (typed(element, "tool_result") && is_true(element, "is_error")) mark_failed(text_field(element, "tool_use_id"));
    }
  }

  // The failing call's edits and every later edit of its turn so far did not take effect.
  void mark_failed(const std::string& id) {
    auto entry = std::find_if(calls_.begin(), calls_.end(), [&](const CallEntry& c) { return c.id == id; });
    // An id that was not recorded, such as that of a call without edits, marks nothing.
    if (entry == calls_.end() || entry->turn >= turns_.size()) return;
    std::vector<ReviewEdit>& edits = turns_[entry->turn].edits;
    for (std::size_t i = entry->firstEdit; i < edits.size(); ++i) edits[i].failed = true;
  }

  void assistant_line(const Json& content, std::uint64_t ts) {
    if (!content.is_array()) return;
    static const Json kNull;
    for (const Json& element : content) {
      if (!typed(element, "tool_use")) continue;
      auto input = element.find("input");
      std::vector<ReviewEdit> edits = call_edits(text_field(element, "name"), input == element.end() ? kNull : *input);
      if (edits.empty()) continue;
      // The text may begin in the middle of a turn. Edits met before any prompt go to a
      // placeholder turn that takes this line's time.
      if (turns_.empty()) turns_.push_back(ReviewTurn{.prompt = std::string(kEarlierPrompt), .ts = ts});
      ReviewTurn& turn = turns_.back();
      auto id = element.find("id");
      // Must run before the edits are moved in: the present size is the index of this call's first
      // edit.
      if (id != element.end() && id->is_string()) calls_.push_back({id->get<std::string>(), turns_.size() - 1, turn.edits.size()});
      std::move(edits.begin(), edits.end(), std::back_inserter(turn.edits));
    }
  }

  std::vector<ReviewTurn> turns_;
  std::vector<CallEntry> calls_;
};

Json git_or_null(const std::optional<GitReview>& git) { return git ? git_review_json(*git) : Json(); }

}  // namespace

std::vector<ReviewTurn> review_turns(std::string_view text) {
  ReviewReader reader;
  chat::for_each_line(text, [&](std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    reader.line(line);
  });
  return reader.take();
}

ChangesResult review_turn_edits(const std::filesystem::path& folder,
                                const std::vector<std::filesystem::path>& accountFolders, std::string_view sessionId) {
  ChangesResult out;
  // A failed diff does not end the work; the transcript is still read, and each half has its own
  // error field.
  auto git = review_git_diff(folder);
  if (git) out.git = std::move(*git);
  else out.gitError = git.error();
  auto path = chat::find_claude_transcript(accountFolders, sessionId);
  if (!path) {
    out.turnsError = std::string(kReviewNotFound);
    return out;
  }
  // Only the last 4 MiB are read, so turns further back do not appear.
  auto tail = chat::read_tail(*path, kReviewTail);
  if (!tail) {
    out.turnsError = tail.error();
    return out;
  }
  out.turns = review_turns(tail->text);
  return out;
}

Json changes_json(const ChangesResult& changes) {
  Json turns = Json::array();
  // The order of the turns is kept as given, and the ordered JSON type keeps the members as they
  // are added.
  for (const ReviewTurn& turn : changes.turns) {
    Json edits = Json::array();
    for (const ReviewEdit& edit : turn.edits) {
      Json e = Json::object();
      e["tool"] = edit.tool;
      e["file"] = edit.file;
      e["old"] = edit.oldText;
      e["new"] = edit.newText;
      e["failed"] = edit.failed;
      edits.push_back(std::move(e));
    }
    Json t = Json::object();
    t["prompt"] = turn.prompt;
    t["ts"] = turn.ts;
    t["edits"] = std::move(edits);
    turns.push_back(std::move(t));
  }
  Json j = Json::object();
  j["git"] = git_or_null(changes.git);
  j["gitError"] = optional_json(changes.gitError);
  j["turns"] = std::move(turns);
  j["turnsError"] = optional_json(changes.turnsError);
  return j;
}

}  // namespace tv::views
