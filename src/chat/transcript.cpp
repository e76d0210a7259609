/*
 * Finds the log of one session on disk and turns its end into a page of messages.
 * read_transcript() gathers the account folders and passes them to find_transcript(), which tries
 * the Claude project folders first and then the Codex logs, by file name and, failing that, by
 * first line. The format found travels with the path, so read_transcript_file() can read the tail
 * and have its lines parsed by the matching rules. The helpers for timestamps, clipped text and
 * JSON lines with broken escapes keep no state.
 */
#include "chat/transcript.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "chat/claude_lines.h"
#include "chat/codex_lines.h"
#include "chat/transcript_stream.h"
#include "core/accounts.h"
#include "core/ids.h"
#include "core/json_fields.h"
#include "core/programs.h"
#include "platform/platform.h"
#include "platform/text_format.h"

namespace tv::chat {
namespace {

namespace fs = std::filesystem;

// Codex logs are matched by the end of their name, so a very short id could fit the last part of a
// longer one.
constexpr std::size_t kCodexIdMin = 8;
// The first line of a Codex log (its session record) is read up to this many bytes.
constexpr std::size_t kFirstLineLimit = 4'194'304;

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Counts the bytes that start a character, which is right only for valid UTF-8: "자" has three
// bytes and counts once.
std::size_t count_chars(std::string_view valid) {
  return static_cast<std::size_t>(std::count_if(valid.begin(), valid.end(), [](char b) { return !is_continuation(b); }));
}

bool is_plain_file(const fs::path& path) {
  // Looks at the entry itself, so a symbolic link is not a plain file, whatever it points to.
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

// ---- RFC 3339 ----

struct Digits {
  std::string_view text;
  std::size_t pos = 0;

  // A failed read may already have moved `pos`, here and in the two methods below, so the caller
  // has to give up on the text.
  bool number(int count, int& out) {
    if (pos + static_cast<std::size_t>(count) > text.size()) return false;
    out = 0;
    for (int i = 0; i < count; ++i) {
      char c = text[pos++];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    return true;
  }
  bool literal(char c) { return pos < text.size() && text[pos++] == c; }
  bool one_of(std::string_view set) { return pos < text.size() && set.find(text[pos++]) != std::string_view::npos; }
};

// Days from 1970-01-01 to a proleptic Gregorian date.
std::int64_t days_from_civil(int y, int m, int d) {
  // The year is counted from March, which puts the leap day at its end; January and February
  // belong to the year before.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719,468 is the day number of 1970-01-01 counted from 0000-03-01. That date is in year 1969
  // counted from March: era 4, year 369 of the era, day 306, so 584,388 + 135,080 - 719,468 = 0.
  return era * 146097 + doe - 719468;
}

int days_in_month(int y, int m) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[static_cast<std::size_t>(m - 1)];
}

// ---- lone surrogates ----

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at `pos`, or -1.
int escape_unit(std::string_view text, std::size_t pos) {
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    int v = hex_value(text[i]);
    if (v < 0) return -1;
    unit = unit * 16 + v;
  }
  return unit;
}

// The line with every escape of an unpaired surrogate written as the escape of U+FFFD.
std::string mend_surrogates(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::size_t pos = 0;
  while (pos < line.size()) {
    if (line[pos] != '\\' || pos + 1 >= line.size()) {
      out += line[pos++];
      continue;
    }
    int unit = escape_unit(line, pos);
    bool high = unit >= 0xD800 && unit <= 0xDBFF;
    // A high unit needs a low one directly after it. If another high one follows, only the first
    // is replaced and the second is judged in its own turn.
    int next = high ? escape_unit(line, pos + 6) : -1;
    if (high && next >= 0xDC00 && next <= 0xDFFF) {
      out.append(line.substr(pos, 12));
      pos += 12;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out += "\\ufffd";
      pos += 6;
    } else {
      out.append(line.substr(pos, 2));  // any other escape, kept whole so "\\" stays paired
      pos += 2;
    }
  }
  return out;
}

bool has_surrogate_escape(std::string_view line) {
  for (std::size_t at = line.find("\\u"); at != std::string_view::npos; at = line.find("\\u", at + 2)) {
    // Only the first hex digit is tested, so ordinary characters such as U+D55C pass too; mending
    // then copies them unchanged.
    if (at + 2 < line.size() && (line[at + 2] == 'd' || line[at + 2] == 'D')) return true;
  }
  return false;
}

// ---- Codex logs ----

bool is_codex_id(std::string_view id) { return id.size() >= kCodexIdMin && is_transcript_id(id); }

// "rollout-…-<id>.jsonl" or the same with ".zst": the id is the whole last part of the name.
bool names_codex_log(std::string_view name, std::string_view id) {
  if (!name.starts_with("rollout-")) return false;
  std::string_view stem = name;
  if (stem.ends_with(".zst")) stem.remove_suffix(4);
  if (!stem.ends_with(".jsonl")) return false;
  stem.remove_suffix(6);
  // The hyphen before the id is required: "rollout-x-abcd1234.jsonl" fits the id "abcd1234",
  // "rollout-xabcd1234.jsonl" does not. The size test comes first so that the index cannot go
  // below zero.
  return stem.size() > id.size() && stem.ends_with(id) && stem[stem.size() - id.size() - 1] == '-';
}

std::optional<fs::path> walk_for_log(const fs::path& dir, std::string_view id) {
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    std::error_code type_ec;
    // The type of the entry itself: links to folders are not entered, so the recursion cannot run
    // in a circle through them.
    fs::file_type type = it->symlink_status(type_ec).type();
    if (type_ec) continue;
    if (type == fs::file_type::directory) {
      if (auto found = walk_for_log(it->path(), id)) return found;
    } else if (type == fs::file_type::regular && names_codex_log(it->path().filename().string(), id)) {
      return it->path();
    }
  }
  return std::nullopt;
}

// The file's first line, decoded when compressed; none when it cannot be read or is too long.
std::optional<std::string> first_line(const fs::path& path) {
  auto stream = LogStream::open(path);
  if (!stream) return std::nullopt;
  std::string line;
  std::array<char, 64 * 1024> chunk{};
  while (line.size() <= kFirstLineLimit) {
    auto got = stream->read(chunk.data(), chunk.size());
    if (!got) return std::nullopt;
    std::string_view piece(chunk.data(), *got);
    std::size_t feed = piece.find('\n');
    line.append(piece.substr(0, feed));
    // The end of the data closes the line as a newline does. The limit is tested again, as the
    // last chunk may have gone past it.
    if (feed != std::string_view::npos || *got == 0) return line.size() <= kFirstLineLimit ? std::optional(line) : std::nullopt;
  }
  return std::nullopt;
}

bool first_line_names(const fs::path& path, std::string_view id) {
  auto line = first_line(path);
  if (!line) return false;
  // Invalid bytes are replaced before parsing, as the parser refuses text that is not UTF-8.
  Json value = parse_json_line(lossy_utf8(std::move(*line)));
  if (value.is_discarded()) return false;
  const Json* found = member(member(value, "payload"), "id");
  return found && found->is_string() && found->get_ref<const std::string&>() == id;
}

std::optional<fs::path> log_in_date_folder(const fs::path& folder, std::string_view id) {
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    // File names are not looked at: entries are opened one after another until one holds the id,
    // which costs far more than the walk by name.
    if (first_line_names(it->path(), id)) return it->path();
  }
  return std::nullopt;
}

std::vector<std::string> date_folders() {
  std::uint64_t now = platform::now_ms();
  platform::LocalDate today = platform::local_today();
  std::uint64_t midnight = platform::local_midnight_ms(today.year, today.month, today.day);
  std::vector<std::string> folders = {platform::local_time_text(now, "%Y/%m/%d")};
  // One millisecond before midnight is yesterday whatever the day's length; taking off 24 hours
  // could miss it when the clocks change.
  if (midnight > 0) folders.push_back(platform::local_time_text(midnight - 1, "%Y/%m/%d"));
  return folders;
}

}  // namespace

// ---- messages ----

Json msg_json(const Msg& msg) {
  Json out = Json::object();
  out["role"] = msg.role;
  out["kind"] = msg.kind;
  out["text"] = msg.text;
  out["tool"] = msg.tool ? Json(*msg.tool) : Json();
  out["ts"] = msg.ts;
  out["error"] = msg.error;
  return out;
}

void write_msgs(Json& object, std::string_view key, const std::vector<Msg>& msgs) {
  Json list = Json::array();
  for (const Msg& msg : msgs) list.push_back(msg_json(msg));
  object[std::string(key)] = std::move(list);
}

Json transcript_page_json(const TranscriptPage& page) {
  Json out = Json::object();
  write_msgs(out, "messages", page.messages);
  out["truncated"] = page.truncated;
  out["size"] = page.size;
  out["unchanged"] = page.unchanged;
  return out;
}

// ---- helpers ----

bool is_transcript_id(std::string_view id) {
  // The id becomes part of a file name, so dots and path separators are refused and the name
  // cannot point out of its folder.
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::optional<fs::path> find_claude_transcript(const std::vector<fs::path>& folders, std::string_view id) {
  if (!is_transcript_id(id)) return std::nullopt;
  std::string name = std::string(id) + ".jsonl";
  for (const fs::path& folder : folders) {
    std::error_code ec;
    fs::directory_iterator it(folder / "projects", fs::directory_options::skip_permission_denied, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      fs::path candidate = it->path() / name;
      if (is_plain_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> rfc3339_ms(std::string_view text) {
  Digits d{text};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!d.number(4, year) || !d.literal('-') || !d.number(2, month) || !d.literal('-') || !d.number(2, day)) {
    return std::nullopt;
  }
  if (!d.one_of("Tt ") || !d.number(2, hour) || !d.literal(':') || !d.number(2, minute) || !d.literal(':') ||
      !d.number(2, second)) {
    return std::nullopt;
  }
  // The month is tested before days_in_month() uses it as an index. Second 60 is let through for
  // leap seconds and counts as the first second of the next minute.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return std::nullopt;
  }
  std::int64_t millis = 0;
  if (d.pos < text.size() && text[d.pos] == '.') {
    ++d.pos;
    std::size_t first = d.pos;
    int scale = 100;
    while (d.pos < text.size() && text[d.pos] >= '0' && text[d.pos] <= '9') {
      // The scale goes 100, 10, 1, 0, so digits past the third are read but add nothing: ".5" is
      // 500 and ".1239" is 123.
      millis += (text[d.pos] - '0') * scale;
      scale /= 10;
      ++d.pos;
    }
    if (d.pos == first) return std::nullopt;
  }
  std::int64_t offset_min = 0;
  if (d.pos >= text.size()) return std::nullopt;
  char zone = text[d.pos++];
  if (zone == '+' || zone == '-') {
    int oh = 0, om = 0;
    if (!d.number(2, oh) || !d.literal(':') || !d.number(2, om) || oh > 23 || om > 59) return std::nullopt;
    offset_min = (oh * 60 + om) * (zone == '-' ? -1 : 1);
  } else if (zone != 'Z' && zone != 'z') {
    return std::nullopt;
  }
  if (d.pos != text.size()) return std::nullopt;
  // The offset is taken off to reach UTC: 2024-01-01T09:00:00.5+09:00 has 540 minutes, so it is
  // midnight UTC and gives 1,704,067,200,500.
  std::int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset_min * 60;
  return seconds * 1000 + millis;
}

std::uint64_t json_timestamp_ms(const Json& line) {
  const std::string* stamp = string_member(line, "timestamp");
  if (!stamp) return 0;
  auto ms = rfc3339_ms(*stamp);
  // 0 stands for no usable time, which includes anything before 1970.
  return ms && *ms > 0 ? static_cast<std::uint64_t>(*ms) : 0;
}

std::string clip_with_count(std::string_view text, std::size_t limit) {
  // Repaired first, so that the cut and the count below work on whole characters. "abcdefgh" with
  // a limit of 3 becomes "abc", a new line and a note that 5 more follow, so the result can exceed
  // the limit.
  std::string valid = lossy_utf8(std::string(text));
  std::size_t cut = tv::first_chars(valid, limit).size();
  if (cut == valid.size()) return valid;
  std::size_t left = count_chars(std::string_view(valid).substr(cut));
  valid.resize(cut);
  return fill("{}\n… ({}자 더)", valid, left);
}

Json parse_json_line(std::string_view line) {
  // Parses without exceptions. An unpaired surrogate escape makes the parser refuse the whole
  // line, so such a line is mended and tried once more; the result is still discarded when it is
  // broken in another way.
  Json value = Json::parse(line, nullptr, false);
  if (!value.is_discarded()) return value;
  auto mended = surrogates_mended(line);
  return mended ? Json::parse(*mended, nullptr, false) : value;
}

std::optional<std::string> surrogates_mended(std::string_view line) {
  if (!has_surrogate_escape(line)) return std::nullopt;
  return mend_surrogates(line);
}

// ---- one session's transcript ----

std::optional<fs::path> find_codex_log(const fs::path& home, std::string_view id,
                                       const std::vector<std::string>& dateFolders) {
  if (!is_codex_id(id)) return std::nullopt;
  fs::path sessions = home / "sessions";
  // The walk reads names only and covers the whole tree; opening files to read their first line is
  // left to the given day folders.
  if (auto found = walk_for_log(sessions, id)) return found;
  for (const std::string& folder : dateFolders) {
    if (auto found = log_in_date_folder(sessions / folder, id)) return found;
  }
  return std::nullopt;
}

std::optional<TranscriptFile> find_transcript(const std::vector<fs::path>& claudeFolders,
                                              const std::optional<fs::path>& codexHome, std::string_view id,
                                              const std::vector<std::string>& dateFolders) {
  if (auto path = find_claude_transcript(claudeFolders, id)) return TranscriptFile{*path, TranscriptFormat::claude};
  if (!codexHome) return std::nullopt;
  if (auto path = find_codex_log(*codexHome, id, dateFolders)) return TranscriptFile{*path, TranscriptFormat::codex};
  return std::nullopt;
}

std::vector<Msg> transcript_msgs(std::string_view text, TranscriptFormat format) {
  std::vector<Msg> msgs;
  for_each_line(text, [&](std::string_view line) {
    if (format == TranscriptFormat::claude) {
      claude_line_msgs(line, msgs);
    } else {
      codex_line_msgs(line, msgs);
    }
  });
  return msgs;
}

Result<TranscriptPage> read_transcript_file(const TranscriptFile& file, std::optional<std::uint64_t> knownSize,
                                            std::uint64_t maxDecompressed) {
  TranscriptPage page;
  std::uint64_t size = platform::file_size(file.path).value_or(0);
  // When the size the caller already knows is still the current one, the call ends before any log
  // text is read and the page carries no messages. A size that cannot be read counts as 0.
  if (knownSize && *knownSize == size) {
    page.size = *knownSize;
    page.unchanged = true;
    return page;
  }
  auto tail = read_log_tail(file.path, kTranscriptTail, maxDecompressed);
  if (!tail) return Error{tail.error()};
  page.messages = transcript_msgs(tail->text, file.format);
  bool dropped = page.messages.size() > kTranscriptMessages;
  if (dropped) {
    page.messages.erase(page.messages.begin(),
                        page.messages.end() - static_cast<std::ptrdiff_t>(kTranscriptMessages));
  }
  // Set for either loss: older messages dropped here, or text cut off ahead of the tail.
  page.truncated = dropped || tail->cut;
  // Taken from the read itself, as the file may have grown since its size was asked above.
  page.size = tail->size;
  return page;
}

Result<TranscriptPage> read_transcript(Core& core, std::string_view sessionId, std::optional<std::uint64_t> knownSize) {
  std::vector<fs::path> folders;
  for (const ClaudeAccount& account : claude_accounts(core)) folders.emplace_back(account.dir);
  auto file = find_transcript(folders, codex_home_dir(), sessionId, date_folders());
  if (!file) return fail(std::string(kTranscriptNotFound));
  return read_transcript_file(*file, knownSize, kMaxDecompressed);
}

}  // namespace tv::chat
