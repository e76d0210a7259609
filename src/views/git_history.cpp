// git log of one folder, and the per-folder cache of the transcript index.
#include "views/git_history.h"

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <cwctype>
#include <exception>
#include <optional>
#include <thread>

#include <locale.h>

#include "core/ids.h"
#include "core/proc.h"
#include "core/utf8.h"

namespace tv::views {
namespace {

// Counted by truncate_chars; it applies to the subject alone, so hash, author and e-mail stay
// whole.
constexpr std::size_t kSubjectLimit = 200;
// 90 * 86'400 = 7'776'000 seconds.
constexpr std::int64_t kGitWindowSecs = kGitDays * 86'400;

// No repository's own configuration may start a program, and reading takes no optional locks.
const std::vector<std::string> kSafeOptions{"-c", "core.fsmonitor=false", "--no-optional-locks"};

// The options go in front of the caller's arguments because git accepts -c and --no-optional-locks
// before the subcommand, not after it.
ProcOutput run_safe_git(const std::string& folder, std::vector<std::string> args) {
  std::vector<std::string> full = kSafeOptions;
  full.insert(full.end(), args.begin(), args.end());
  return run_git(folder, full);
}

// Without a line feed, find gives npos and substr takes the whole text. A carriage return before
// the feed is dropped, so it cannot end up in the last field.
std::string_view first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Empty parts are kept: n separators give n + 1 parts, and an empty text gives one empty part. The
// parts are views into `text`, whose buffer must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// A signed decimal with an optional sign; none for anything else.
std::optional<std::int64_t> signed_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Eighteen digits stay below the 64-bit limit of about 9.2e18, so the loop needs no overflow
  // check.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// The first word as an unsigned 32-bit number, "+" allowed; 0 otherwise.
std::uint32_t first_word_number(std::string_view part) {
  std::string_view word = part.substr(0, part.find_first_of(" \t"));
  if (!word.empty() && word[0] == '+') word.remove_prefix(1);
  // Ten digits reach at most 9'999'999'999, which fits the 64-bit sum; the 32-bit range is tested
  // at the end.
  if (word.empty() || word.size() > 10) return 0;
  std::uint64_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value > UINT32_MAX ? 0 : static_cast<std::uint32_t>(value);
}

// For " 3 files changed, 12 insertions(+), 4 deletions(-)" the first part matches neither word,
// then 12 and 4 are stored. Searching for the singular also finds the plural. git leaves out a
// side that is zero, and that count then keeps its default.
void read_stat_line(std::string_view line, GitCommit& commit) {
  for (std::string_view part : split(line, ',')) {
    part = trim_white_space(part);
    if (part.find("insertion") != std::string_view::npos) {
      commit.insertions = first_word_number(part);
    } else if (part.find("deletion") != std::string_view::npos) {
      commit.deletions = first_word_number(part);
    }
  }
}

// A piece is one header line of five fields, followed by whatever --shortstat printed. A header
// with fewer fields gives no commit; extra fields are ignored.
std::optional<GitCommit> read_piece(std::string_view piece) {
  std::vector<std::string_view> fields = split(first_line(piece), '\x1f');
  if (fields.size() < 5) return std::nullopt;
  GitCommit commit;
  commit.hash = fields[0];
  std::optional<std::int64_t> secs = signed_number(fields[1]);
  // git prints seconds and the commit holds milliseconds. The bounds keep the product inside 64
  // bits; an unreadable or out-of-range time becomes 0.
  commit.time = secs && *secs > INT64_MIN / 1000 && *secs < INT64_MAX / 1000 ? *secs * 1000 : 0;
  commit.author = fields[2];
  commit.email = fields[3];
  commit.subject = truncate_chars(fields[4], kSubjectLimit);
  std::size_t feed = piece.find('\n');
  std::string_view rest = feed == std::string_view::npos ? std::string_view{} : piece.substr(feed + 1);
  // Blank lines and lines without either word change nothing, so the stat line need not be at a
  // fixed place.
  for (std::string_view line : split(rest, '\n')) read_stat_line(line, commit);
  return commit;
}

// Lower case by the Unicode mapping of the C library's UTF-8 locale; invalid bytes stay.
std::string unicode_lower(std::string_view text) {
  // Made once, on the first call, and kept for the life of the process. Passing it to towlower_l
  // leaves the process-wide locale alone, which matters because git reads run on several threads.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 == static_cast<locale_t>(nullptr)) return ascii_lower(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    Utf8Char c = decode_utf8(text, pos);
    if (c.valid) {
      append_utf8(out, static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c.code), utf8)));
    } else {
      out.append(text.substr(pos, c.size));
    }
    pos += c.size;
  }
  return out;
}

// Expects 0 to 99; a larger value would yield a character that is no digit.
std::string two_digits(long value) {
  return std::string(1, static_cast<char>('0' + value / 10)) + static_cast<char>('0' + value % 10);
}

}  // namespace

std::string git_since_text(std::int64_t now_ms) {
  std::time_t at = static_cast<std::time_t>(now_ms / 1000 - kGitWindowSecs);
  std::tm local{};
  ::localtime_r(&at, &local);
  char date[32];
  // The date takes 19 characters and a terminator, so the buffer has room.
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  long offset_min = local.tm_gmtoff / 60;
  // The sign is taken before labs, since dividing a negative offset would give negative digits. An
  // offset of -12'600 seconds is -210 minutes and prints as -03:30.
  char sign = offset_min < 0 ? '-' : '+';
  offset_min = std::labs(offset_min);
  return std::string(date) + sign + two_digits(offset_min / 60) + ":" + two_digits(offset_min % 60);
}

// The format puts \x1e before each commit, so the piece ahead of the first one is empty and is
// skipped. A piece that read_piece rejects is dropped without ending the parse.
std::vector<GitCommit> parse_git_log(std::string_view output) {
  std::vector<GitCommit> commits;
  for (std::string_view piece : split(output, '\x1e')) {
    if (trim_white_space(piece).empty()) continue;
    if (std::optional<GitCommit> commit = read_piece(piece)) commits.push_back(std::move(*commit));
  }
  return commits;
}

void mark_mine(std::vector<GitCommit>& commits, std::string_view configured_email) {
  std::string mine = unicode_lower(trim_white_space(configured_email));
  if (mine.empty()) return;
  // Overwrites the flag whatever it was, so commits by others turn false here.
  for (GitCommit& commit : commits) commit.mine = unicode_lower(commit.email) == mine;
}

// Folder and tag are filled in before git runs, so a failed log still returns a result the caller
// can match to its request.
FolderHistory git_log_since(const std::string& folder, std::uint8_t tag, std::int64_t now_ms) {
  FolderHistory history{.folder = folder, .tag = tag, .commits = {}};
  // %x1e opens a record instead of closing it: --shortstat prints after the formatted line, and
  // this way the counts fall into the piece of their own commit.
  ProcOutput log = run_safe_git(folder, {"log", "--all", "--no-merges", "--since=" + git_since_text(now_ms), "-n",
                                         "3000", "--format=%x1e%h%x1f%ct%x1f%an%x1f%ae%x1f%s", "--shortstat"});
  if (!log) return history;
  history.commits = parse_git_log(*log);
  ProcOutput email = run_safe_git(folder, {"config", "user.email"});
  // A failed config query is treated like an unset address, and mark_mine then leaves the flags as
  // parsed.
  mark_mine(history.commits, email ? std::string_view(*email) : std::string_view{});
  return history;
}

FolderHistory git_log_since(const std::string& folder, std::uint8_t tag) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return git_log_since(folder, tag, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// lexically_normal folds "." and ".." in the text without asking the disk, so a symbolic link and
// its target keep separate keys.
std::string git_cache_key(std::string_view folder) {
  std::string key = normalize_seps(std::filesystem::path(normalize_seps(folder)).lexically_normal().generic_string());
  // A root folder whose separator was normalized away gets "/" back; otherwise it would share the
  // key of an empty folder name.
  return key.empty() && !folder.empty() && (folder[0] == '/' || folder[0] == '\\') ? std::string("/") : key;
}

std::vector<std::string> stale_git_folders(const TranscriptIndex& index, const std::vector<std::string>& folders,
                                           std::chrono::steady_clock::time_point now) {
  std::vector<std::string> pending;
  for (const std::string& folder : folders) {
    auto found = index.gitCache.find(git_cache_key(folder));
    // A stored instant in the future gives no age: it counts as fresh.
    if (found == index.gitCache.end() || (now >= found->second.fetched && now - found->second.fetched >= kGitFresh)) {
      pending.push_back(folder);
    }
  }
  return pending;
}

namespace {

// One batch read on scoped threads; a worker that threw gives no result.
std::vector<std::optional<FolderHistory>> read_batch(const std::vector<std::string>& batch, const GitReader& reader) {
  // Sized before the threads start: each worker writes its own slot and the vector does not grow,
  // so no lock is needed.
  std::vector<std::optional<FolderHistory>> results(batch.size());
  {
    // The jthreads join when this block ends. The return must stay outside it, or the results
    // could be taken while workers still write.
    std::vector<std::jthread> workers;
    workers.reserve(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
      // `i` is captured by value because the loop goes on changing it. The reader's `log` is
      // called from several threads at once, so a replacement must allow that.
      workers.emplace_back([&, i] {
        // An exception leaving a thread function would terminate the process.
        try {
          results[i] = reader.log(batch[i], 0);
        } catch (const std::exception&) {
          results[i].reset();
        }
      });
    }
  }
  return results;
}

}  // namespace

void collect_git_history(SharedIndex& shared, const std::vector<std::string>& folders, const GitReader& reader) {
  if (folders.empty()) return;
  std::vector<std::string> pending;
  {
    auto index = shared.lock();
    if (!index->has_value()) return;
    // Holds copies of the folder names, so the list stays valid after the lock is released.
    pending = stale_git_folders(**index, folders, reader.now());
  }
  // Twenty stale folders run as batches of 8, 8 and 4.
  for (std::size_t start = 0; start < pending.size(); start += kGitBatch) {
    std::vector<std::string> batch(pending.begin() + static_cast<std::ptrdiff_t>(start),
                                   pending.begin() + static_cast<std::ptrdiff_t>(std::min(start + kGitBatch, pending.size())));
    std::vector<std::optional<FolderHistory>> results = read_batch(batch, reader);
    auto index = shared.lock();
    // The index may have gone while git ran unlocked; the remaining batches are then given up.
    if (!index->has_value()) return;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      // A skipped folder stays stale and is tried again on the next call. A git log that merely
      // failed does have a result, an empty list, which is stored and counts as fresh for 60
      // seconds.
      if (!results[i]) continue;
      (*index)->gitCache[git_cache_key(batch[i])] = GitHistory{.fetched = reader.now(), .commits = std::move(results[i]->commits)};
    }
  }
}

Result<std::vector<GitCommit>> git_history_for_folder(const TranscriptIndex& index, std::string_view folder) {
  auto found = index.gitCache.find(git_cache_key(folder));
  if (found == index.gitCache.end()) return fail(std::string(kGitHistoryError));
  return found->second.commits;
}

Result<std::vector<GitCommit>> git_history_for_folder(SharedIndex& shared, std::string_view folder,
                                                      const GitReader& reader) {
  // Must come before the lock below, because collecting takes the same lock itself.
  collect_git_history(shared, {std::string(folder)}, reader);
  auto index = shared.lock();
  if (!index->has_value()) return fail(std::string(kGitHistoryError));
  return git_history_for_folder(**index, folder);
}

}  // namespace tv::views
