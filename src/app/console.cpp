/*
 * Plans the keystrokes that type a message or press a key in another process's terminal, and lists
 * the console windows of given processes. Text becomes key records in a TypingPlan, which keeps
 * the closing Enter apart from the rest. A finished plan goes to write_to_console, which refuses
 * it here with the pid in the message. The two run functions are the command-line entries: they
 * parse arguments and turn results into output and exit codes.
 */
#include "app/console.h"

#include <cstdio>
#include <map>

#include "app/forward.h"
#include "core/ids.h"
#include "core/utf8.h"
#include "platform/text_format.h"
#include "term/focus.h"

namespace tv::app {
namespace {

constexpr std::string_view kAttachFailed =
    "그 세션의 터미널에 붙지 못했어요(PID {}) — 앱 밖에서 연 터미널에는 글을 넣을 수 없어요. 앱 안 터미널에서 이어 열어 주세요";
constexpr std::string_view kUnknownKey = "모르는 키예요";
constexpr std::uint16_t kEnterKey = 0x0D;
constexpr std::uint16_t kEscapeKey = 0x1B;
constexpr std::size_t kMaxInfoPids = 64;
constexpr std::size_t kMaxTitleChars = 1024;

// A keystroke is two records, the press and then the release, so the order of the two pushes
// matters.
void add_keystroke(std::vector<KeyRecord>& records, std::uint16_t virtual_key, char16_t character) {
  records.push_back({true, virtual_key, character});
  records.push_back({false, virtual_key, character});
}

void add_enter(std::vector<KeyRecord>& records) { add_keystroke(records, kEnterKey, u'\r'); }

// Valid UTF-8 only (the caller checks), as UTF-16 code units.
std::u16string utf16_units(std::string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    Utf8Char c = decode_utf8(text, i);
    char32_t cp = c.code;
    // Code points from 0x10000 up need two units. U+1F600 less 0x10000 is 0xF600: its upper bits,
    // 0x3D, give 0xD83D and its low ten bits, 0x200, give 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += c.size;
  }
  return out;
}

// Gives one piece more than there are line feeds: "a\r\nb" gives "a" and "b", "a\n" gives "a" and
// an empty piece, and empty text gives one empty piece. The pieces are views into `text`, which
// must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? end : end - start);
    while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    pieces.push_back(piece);
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

// Only the first --key counts; as the last argument it has no value and gives the same result as
// no --key.
std::optional<std::string> key_argument(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--key") continue;
    if (i + 1 < args.size()) return args[i + 1];
    return std::nullopt;
  }
  return std::nullopt;
}

std::string console_title_field(std::string_view title) {
  std::string out;
  std::size_t count = 0;
  for (std::size_t i = 0; i < title.size() && count < kMaxTitleChars; ++count) {
    Utf8Char c = decode_utf8(title, i);
    // Tabs separate the fields and line feeds the rows of the console list, so a title must not
    // contain them. The limit counts characters, not bytes.
    if (c.code == U'\t' || c.code == U'\r' || c.code == U'\n') {
      out += ' ';
    } else {
      out.append(title.substr(i, c.size));
    }
    i += c.size;
  }
  return out;
}

// Another process's terminal cannot be attached to here, so no plan ever reaches one.
Status write_to_console(std::uint32_t pid, const TypingPlan&) { return fail(tv::fill(kAttachFailed, pid)); }

}  // namespace

TypingPlan text_typing_plan(std::string_view text) {
  TypingPlan plan;
  std::vector<std::string_view> pieces = split_lines(text);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    for (char16_t unit : utf16_units(pieces[i])) add_keystroke(plan.first, 0, unit);
    if (i + 1 < pieces.size()) {
      // A line break inside the text is typed as a backslash and Enter. "a\nb" puts a, backslash,
      // Enter and b into `first`, which is 8 records, and the Enter that ends the message into
      // `last`.
      add_keystroke(plan.first, 0, u'\\');
      add_enter(plan.first);
    }
  }
  add_enter(plan.last);
  return plan;
}

Result<TypingPlan> key_typing_plan(std::string_view key) {
  if (key != "esc") return fail(std::string(kUnknownKey));
  TypingPlan plan;
  // `last` stays empty, so no Enter follows the key.
  add_keystroke(plan.first, kEscapeKey, u'\x1b');
  return plan;
}

Status type_into_console(std::uint32_t pid, std::string_view text, const std::optional<std::string>& key) {
  // A given key wins and the text is then ignored.
  if (!key) return write_to_console(pid, text_typing_plan(text));
  auto plan = key_typing_plan(*key);
  if (!plan) return fail(plan.error());
  return write_to_console(pid, *plan);
}

std::string print_console_info(const std::vector<std::uint32_t>& pids) {
  std::map<std::uint32_t, term::ConsoleWindow> consoles = term::console_windows(pids);
  std::string out;
  for (std::uint32_t pid : pids) {
    auto found = consoles.find(pid);
    // Pids without a console are left out, so there can be fewer rows than pids; the rows keep the
    // order of the pids.
    if (found == consoles.end()) continue;
    out += tv::fill("{}\t{}\t{}\n", pid, found->second.hwnd, console_title_field(found->second.title));
  }
  return out;
}

std::optional<std::uint32_t> parse_pid(std::string_view text) {
  // One leading plus is allowed: "+42" is 42, while "++42", "-1" and "+" are refused.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so the 64-bit value cannot overflow however long the text is.
    // 4294967295 passes and 4294967296 does not.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::vector<std::uint32_t> console_info_pids(const std::vector<std::string>& args) {
  std::vector<std::uint32_t> pids;
  // Pids start at the third argument. Unreadable ones are skipped and do not count towards the
  // limit of 64.
  for (std::size_t i = 2; i < args.size() && pids.size() < kMaxInfoPids; ++i) {
    if (auto pid = parse_pid(args[i])) pids.push_back(*pid);
  }
  return pids;
}

int run_type_console(const std::vector<std::string>& args) {
  // Exit code 2 means unusable arguments, 1 a failed typing and 0 success.
  if (args.size() < 3) return 2;
  auto pid = parse_pid(args[2]);
  if (!pid) return 2;
  std::optional<std::string> key = key_argument(args);
  std::string text;
  if (!key) {
    text = read_stdin();
    // Text that valid_utf8 would change is dropped whole, because utf16_units needs valid input.
    if (valid_utf8(text) != text) text.clear();
  }
  auto typed = type_into_console(*pid, text, key);
  if (typed) return 0;
  std::fprintf(stderr, "%s\n", typed.error().c_str());
  return 1;
}

int run_console_info(const std::vector<std::string>& args) {
  std::string text = print_console_info(console_info_pids(args));
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Finding no console is not a failure: the output is then empty and the code still 0.
  return 0;
}

}  // namespace tv::app
