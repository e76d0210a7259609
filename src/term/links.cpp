#include "term/links.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/programs.h"
#include "core/utf8.h"
#include "platform/launch.h"
#include "platform/platform.h"
#include "platform/text_format.h"

namespace tv::term {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCodeHost = "https://github.com/";
constexpr std::string_view kHomePage = "https://tollvane.app";
constexpr std::array<std::string_view, 3> kFixedPages = {
    "https://claude.ai/download",   // 26
    "https://claude.com/download",  // 27
    "https://openai.com/codex/",    // 25
};
constexpr std::string_view kContinuePrefix = "claude://code/continue?session=";
constexpr std::string_view kResumePrefix = "claude://resume?session=";
constexpr std::string_view kLocalMark = "local_";
constexpr std::size_t kLocalIdMax = 64;
constexpr std::size_t kUuidLength = 36;
constexpr const char* kNoOpener = "링크를 열 프로그램(xdg-open)을 찾지 못했어요";
constexpr const char* kNoClaudeApp = "이 PC에는 claude:// 링크를 여는 Claude 데스크톱 앱이 없어요";
constexpr const char* kOpenFailed = "링크를 열지 못했어요(xdg-open 종료 코드 {})";
// Openers hand the link on and end; one still running after this runs the program itself.
constexpr auto kOpenerWait = std::chrono::seconds(5);

bool ascii_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// No white space of any kind and no double quote: the address stays one word wherever it goes.
bool plain_address(std::string_view url) {
  // Steps by whole decoded characters, so white space that takes several bytes is recognised too.
  // A byte that does not decode is not counted as white space.
  for (std::size_t pos = 0; pos < url.size();) {
    Utf8Char c = decode_utf8(url, pos);
    if (c.code == U'"' || (c.valid && is_white_space(c.code))) return false;
    pos += c.size;
  }
  return true;
}

bool web_page_allowed(std::string_view url) {
  // The slash ends the host name: without it, an address on a longer host that merely begins with
  // the same text would match.
  std::string home = std::string(kHomePage) + "/";
  bool listed = url.starts_with(kCodeHost) || url.starts_with(home);
  for (std::string_view page : kFixedPages) listed = listed || url == page;
  return listed && plain_address(url);
}

bool continue_link(std::string_view url) {
  if (!url.starts_with(kContinuePrefix)) return false;
  std::string_view rest = url.substr(kContinuePrefix.size());
  if (!rest.starts_with(kLocalMark)) return false;
  std::string_view id = rest.substr(kLocalMark.size());
  // The limit counts only what follows local_, so an id of 1 to 64 characters passes. The loop
  // below then keeps out signs such as & or =, so no further parameter can follow.
  if (id.empty() || id.size() > kLocalIdMax) return false;
  for (char c : id) {
    if (!ascii_id_char(c)) return false;
  }
  return true;
}

bool uuid_text(std::string_view text) {
  if (text.size() != kUuidLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Groups of 8-4-4-4-12 digits put the dashes at 8, 13, 18 and 23; 32 digits and 4 dashes make
    // up the 36.
    bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place ? text[i] != '-' : !hex_digit(text[i])) return false;
  }
  return true;
}

bool resume_link(std::string_view url) {
  return url.starts_with(kResumePrefix) && uuid_text(url.substr(kResumePrefix.size()));
}

std::optional<fs::path> opener_program() {
  auto path = platform::env("PATH");
  if (!path) return std::nullopt;
  std::string_view folders = *path;
  // Takes the first match in PATH order. Empty and relative entries are skipped because they would
  // depend on the current folder: with /usr/bin::bin only /usr/bin/xdg-open is tried. The end test
  // comes after the try, so the last folder counts too.
  while (true) {
    std::size_t end = folders.find(':');
    std::string_view folder = folders.substr(0, end);
    if (!folder.empty()) {
      fs::path candidate = fs::path(folder) / "xdg-open";
      if (candidate.is_absolute() && platform::is_executable_file(candidate)) return candidate;
    }
    if (end == std::string_view::npos) return std::nullopt;
    folders.remove_prefix(end + 1);
  }
}

}  // namespace

bool link_allowed(std::string_view url) { return web_page_allowed(url) || continue_link(url) || resume_link(url); }

Status open_allowed_link(std::string_view url) {
  if (!link_allowed(url)) return fail(std::string(kLinkRefused));
  auto opener = opener_program();
  if (!opener) return fail(kNoOpener);
  if (!web_page_allowed(url) && !claude_links_handled()) return fail(kNoClaudeApp);
  fs::path cwd = platform::home_dir().value_or(fs::path("/"));
  auto watched = platform::spawn_detached_watched(*opener, {std::string(url)}, cwd, kOpenerWait);
  if (!watched) return Error{watched.error()};
  // An opener that is still running after the wait has no exit code yet and counts as success.
  if (watched->ended && watched->code != 0) return fail(fill(kOpenFailed, watched->code));
  return ok_status();
}

}  // namespace tv::term
