/*
 * Asks git about a folder and turns the answers into a GitReview, which can then be written as
 * JSON. The diff text is cut to its limit, then passed line by line through DiffParser, which
 * opens a file or hunk at each header and numbers the lines below it. Untracked files, which git's
 * diff leaves out, are read from disk and appended as files of added lines, and only then are the
 * totals summed.
 */
#include "views/worktree_diff.h"

#include <charconv>
#include <utility>

#include "chat/transcript.h"
#include "chat/transcript_stream.h"
#include "core/ids.h"
#include "core/optional_json.h"
#include "core/proc.h"
#include "platform/platform.h"

namespace tv::views {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// A failure keeps the first 300 characters of git's message, because review_git_diff can return
// that text as its own error.
ProcOutput run_git_clipped(const fs::path& folder, const std::vector<std::string>& args) {
  ProcOutput out = run_git(folder, args);
  if (!out) return fail(std::string(first_chars(out.error(), 300)));
  return out;
}

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

// git quotes names with control characters, quotes or backslashes as C strings; this undoes it.
std::string unquote_path(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
  text = text.substr(1, text.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    // An octal escape stands for one byte, written by git as three digits, so a multi-byte
    // character returns byte by byte: \355 is 3*64 + 5*8 + 5 = 237, the byte 0xED.
    if (c >= '0' && c <= '7' && i + 2 < text.size()) {
      out += static_cast<char>(((c - '0') << 6) | ((text[i + 1] - '0') << 3) | (text[i + 2] - '0'));
      i += 2;
      continue;
    }
    switch (c) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      default: out += c;
    }
  }
  return out;
}

// The path a "+++ " or "rename to " line names, without git's "b/" prefix and quoting.
std::string named_path(std::string_view rest, bool prefixed) {
  // Unquoting comes first because the quotes enclose the prefix: a quoted name starts with "\"b/",
  // not with "b/".
  std::string path = unquote_path(rest);
  // "rename to" lines carry no prefix, so there a leading "b/" is a real folder and stays.
  if (prefixed && path.starts_with("b/")) path.erase(0, 2);
  return path;
}

// The state between two lines: files_.back() is the file being filled and its last hunk takes the
// content. oldNo_ and newNo_ hold the numbers the next line will get and are set by each hunk
// header; kept_ counts the content lines stored for the current file and restarts with each file.
class DiffParser {
 public:
  void line(std::string_view text) {
    // Content lines begin with a space, '+', '-' or '\', so this text at the start of a line can
    // only be a new file header.
    if (text.starts_with("diff --git ")) return start_file(text.substr(11));
    if (files_.empty()) return;
    DiffFile& file = files_.back();
    // Header words count only before the first hunk. After it, "+++ x" is an added line whose text
    // is "++ x".
    if (file.hunks.empty() && header_line(file, text)) return;
    if (text.starts_with("@@")) return start_hunk(file, text);
    if (file.hunks.empty()) return;
    // Past the limit, content lines are neither stored nor counted, so added and removed cover the
    // kept lines only. The limit is per file; the next "diff --git" line starts again from zero.
    if (kept_ >= kDiffFileLines) {
      file.truncated = true;
      return;
    }
    content_line(file, text);
  }

  std::vector<DiffFile> take() { return std::move(files_); }

 private:
  void start_file(std::string_view rest) {
    // A first guess at the path: "a/x.txt b/x.txt" gives "x.txt". It remains for files without a
    // usable "+++" line, such as deleted or binary files and pure mode changes.
    std::size_t b = rest.rfind(" b/");
    files_.push_back(DiffFile{.path = std::string(b == std::string_view::npos ? rest : rest.substr(b + 3))});
    kept_ = 0;
  }

  // The lines between a file header and its first hunk. The "+++" line names the path exactly,
  // even when the name itself holds " b/" or needs quoting.
  static bool header_line(DiffFile& file, std::string_view text) {
    if (text.starts_with("new file mode")) file.status = "A";
    else if (text.starts_with("deleted file mode")) file.status = "D";
    else if (text.starts_with("rename to ")) {
      file.status = "R";
      file.path = named_path(text.substr(10), false);
    } else if (text.starts_with("Binary files ")) file.binary = true;
    else if (text.starts_with("+++ ") && text != "+++ /dev/null") file.path = named_path(text.substr(4), true);
    else return false;
    return true;
  }

  // Reads the first three words only: "@@ -12,5 +14,7 @@ int f()" sets oldNo_ to 12 and newNo_ to
  // 14, and the text after the second "@@" is kept just as part of the header.
  void start_hunk(DiffFile& file, std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (words.size() < 3 && i < text.size()) {
      std::size_t start = text.find_first_not_of(" \t", i);
      if (start == std::string_view::npos) break;
      std::size_t end = text.find_first_of(" \t", start);
      words.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
      i = end == std::string_view::npos ? text.size() : end;
    }
    oldNo_ = hunk_start(words.size() > 1 ? std::optional(words[1]) : std::nullopt);
    newNo_ = hunk_start(words.size() > 2 ? std::optional(words[2]) : std::nullopt);
    file.hunks.push_back(DiffHunk{.header = std::string(text)});
  }

  void content_line(DiffFile& file, std::string_view text) {
    if (text.empty()) return;
    DiffLine line{.k = text[0], .text = std::string(text.substr(1))};
    switch (text[0]) {
      case ' ': line.oldNo = oldNo_++; line.newNo = newNo_++; break;
      case '-': line.oldNo = oldNo_++; ++file.removed; break;
      case '+': line.newNo = newNo_++; ++file.added; break;
      default: return;
    }
    file.hunks.back().lines.push_back(std::move(line));
    ++kept_;
  }

  std::vector<DiffFile> files_;
  std::size_t kept_ = 0;
  std::uint32_t oldNo_ = 1;
  std::uint32_t newNo_ = 1;
};

// The diff text of the working tree against HEAD; before the first commit, staged then unstaged.
std::string diff_text(const fs::path& folder) {
  // This fails while HEAD names no commit yet, which leads to the two diffs below. The "--no-"
  // options keep configured colours, external diff programs and text converters out of the format
  // that DiffParser reads; -M makes git report renames.
  auto head = run_git_clipped(folder, {"diff", "HEAD", "--no-color", "--no-ext-diff", "--no-textconv", "-M", "--unified=3"});
  if (head) return std::move(*head);
  auto staged = run_git_clipped(folder, {"diff", "--cached", "--no-color", "--no-ext-diff", "--no-textconv", "--unified=3"});
  auto unstaged = run_git_clipped(folder, {"diff", "--no-color", "--no-ext-diff", "--no-textconv", "--unified=3"});
  // A part that failed counts as empty. A file staged and then edited again appears in both parts
  // and so gets two entries.
  return (staged ? *staged : std::string()) + (unstaged ? *unstaged : std::string());
}

// Cut at the limit, moved back to the start of a UTF-8 character.
bool cut_diff(std::string& text) {
  if (text.size() <= kDiffTextLimit) return false;
  // text[cut] is the first byte dropped. If a three-byte character starts one byte before the
  // limit, text[cut] is its second byte, so cut steps back once and the whole character goes.
  std::size_t cut = kDiffTextLimit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return true;
}

std::vector<std::string> untracked_names(const fs::path& folder) {
  // With -z the names end in NUL and are not quoted, so unquote_path is not needed here.
  auto listed = run_git_clipped(folder, {"ls-files", "--others", "--exclude-standard", "-z"});
  std::vector<std::string> names;
  if (!listed) return names;
  std::string_view rest = *listed;
  while (!rest.empty() && names.size() < kUntrackedNames) {
    std::size_t nul = rest.find('\0');
    std::string_view name = rest.substr(0, nul);
    if (!name.empty()) names.emplace_back(name);
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return names;
}

}  // namespace

// The sign is dropped and the count after the comma ignored, so "-12,5" gives 12 and "-0,0" gives
// 0. What remains must be digits to the end and fit 32 bits; otherwise the result is 1.
std::uint32_t hunk_start(std::optional<std::string_view> word) {
  if (!word || word->empty()) return 1;
  std::string_view digits = word->substr(1);
  digits = digits.substr(0, digits.find(','));
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint32_t value = 0;
  auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || err != std::errc() || end != digits.data() + digits.size()) return 1;
  return value;
}

std::vector<DiffFile> parse_diff(std::string_view text) {
  DiffParser parser;
  chat::for_each_line(text, [&](std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    parser.line(line);
  });
  return parser.take();
}

DiffFile untracked_file(const fs::path& path, std::string name) {
  DiffFile file{.path = std::move(name), .status = "?"};
  platform::PlainRead plain = platform::read_plain_file(path, kUntrackedBytes);
  // Tested before the kind check below, which would show a file that is merely too large as
  // binary.
  if (plain.kind == platform::PlainKind::too_large) {
    file.truncated = true;
    return file;
  }
  if (plain.kind != platform::PlainKind::regular || plain.bytes.find('\0') != std::string::npos) {
    file.binary = true;
    return file;
  }
  std::string text = chat::lossy_utf8(std::move(plain.bytes));
  DiffHunk hunk{.header = "새 파일"};
  std::uint32_t number = 0;
  chat::for_each_line(text, [&](std::string_view line) {
    // The return leaves only this line's call; later lines still arrive and are dropped, so added
    // never exceeds kDiffFileLines.
    if (hunk.lines.size() >= kDiffFileLines) {
      file.truncated = true;
      return;
    }
    hunk.lines.push_back(DiffLine{.k = '+', .newNo = ++number, .text = std::string(line)});
  });
  file.added = static_cast<std::uint32_t>(hunk.lines.size());
  file.hunks.push_back(std::move(hunk));
  return file;
}

Result<GitReview> review_git_diff(const fs::path& folder) {
  // The only git call whose failure ends the review. Later ones fall back to the no-commit label,
  // an empty diff or no untracked names.
  auto top = run_git_clipped(folder, {"rev-parse", "--show-toplevel"});
  if (!top) {
    // git's own message when it speaks of something else: a dubious owner, a broken ".git".
    bool notRepo = !platform::is_dir(folder) || top.error().find("not a git repository") != std::string::npos;
    return fail(notRepo ? std::string(kNotRepository) : top.error());
  }
  GitReview review{.root = trimmed(*top)};
  auto branch = run_git_clipped(folder, {"rev-parse", "--abbrev-ref", "HEAD"});
  review.branch = branch ? trimmed(*branch) : std::string(kNoCommitBranch);
  std::string text = diff_text(folder);
  review.truncated = cut_diff(text);
  review.files = parse_diff(text);
  for (std::string& name : untracked_names(folder)) {
    // Built before name is moved from in the next statement.
    fs::path path = folder / name;
    review.files.push_back(untracked_file(path, std::move(name)));
  }
  for (const DiffFile& file : review.files) {
    review.added += file.added;
    review.removed += file.removed;
  }
  return review;
}

Json git_review_json(const GitReview& review) {
  Json files = Json::array();
  for (const DiffFile& file : review.files) {
    Json hunks = Json::array();
    for (const DiffHunk& hunk : file.hunks) {
      Json lines = Json::array();
      for (const DiffLine& line : hunk.lines) {
        Json l = Json::object();
        // A bare char would be stored as a JSON number, hence the one-character string.
        l["k"] = std::string(1, line.k);
        l["old"] = optional_json(line.oldNo);
        l["new"] = optional_json(line.newNo);
        l["text"] = line.text;
        lines.push_back(std::move(l));
      }
      Json h = Json::object();
      h["header"] = hunk.header;
      h["lines"] = std::move(lines);
      hunks.push_back(std::move(h));
    }
    Json f = Json::object();
    f["path"] = file.path;
    f["status"] = file.status;
    f["added"] = file.added;
    f["removed"] = file.removed;
    f["binary"] = file.binary;
    f["truncated"] = file.truncated;
    f["hunks"] = std::move(hunks);
    files.push_back(std::move(f));
  }
  Json j = Json::object();
  j["root"] = review.root;
  j["branch"] = review.branch;
  j["files"] = std::move(files);
  j["added"] = review.added;
  j["removed"] = review.removed;
  j["truncated"] = review.truncated;
  return j;
}

}  // namespace tv::views
