/*
 * Runs the short-lived command-line modes that pass an agent's standard input to the application
 * on this machine. The first argument picks the mode, and config.json supplies the port, token and
 * signing key. The hook path posts a signed request and prints the reply only after its signature
 * has been checked. The status-line path ignores the reply and prints text computed from the same
 * input. A missing folder, bad configuration or failed call does not change the exit code.
 */
#include "app/forward.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "core/accounts.h"
#include "core/config.h"
#include "core/core.h"
#include "core/datadir.h"
#include "core/ids.h"
#include "core/sign.h"
#include "platform/platform.h"
#include "platform/text_format.h"

namespace tv::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr std::size_t kMaxAgentChars = 40;
constexpr long kLongestWaitSecs = 86'400;
constexpr std::uint64_t kShortestWaitSecs = 5;
// With the margin added, the longest limited wait is 86,340 + 5 = 86,345 s, still below the 86,400
// s used for an unlimited one.
constexpr std::uint64_t kLongestServerWaitSecs = 86'340;
constexpr long kWaitMarginSecs = 5;
constexpr long kStatuslineTimeoutMs = 300;
constexpr std::size_t kShortestToken = 16;
constexpr std::uint64_t kMsPerMinute = 60'000;
constexpr std::uint64_t kMsPerHour = 3'600'000;
constexpr std::uint64_t kMsPerDay = 86'400'000;
constexpr std::string_view kProductName = "톨바네";
constexpr std::string_view kJoiner = " · ";

// A file that is missing, unreadable or rejected by the parser gives the same empty result, so
// callers have one case to handle: do not post.
std::optional<Config> read_config(const fs::path& data_dir) {
  auto text = platform::read_file(data_dir / "config.json");
  if (!text) return std::nullopt;
  auto parsed = parse_config(*text);
  if (!parsed) return std::nullopt;
  return parsed->config;
}

// Whole percent, ties to the even number; never "-0".
std::string percent_text(double pct) {
  double rounded = std::nearbyint(pct);
  // Not a no-op: -0.4 rounds to -0.0, which compares equal to 0.0 and is overwritten here with the
  // positive zero. Without it the text would be "-0".
  if (rounded == 0.0) rounded = 0.0;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.0f", rounded);
  return buffer;
}

std::string time_until_text(std::uint64_t reset_ms, std::uint64_t now_ms) {
  // Besides giving the word for a reset that is due, this keeps the unsigned subtraction below
  // from wrapping.
  if (reset_ms <= now_ms) return "곧";
  std::uint64_t left = reset_ms - now_ms;
  // With 11,220,000 ms left there are 187 whole minutes, shown as 3:07. From 24 hours on only
  // whole days are shown, rounded down, so 47 hours reads as 1 day.
  if (left < kMsPerDay) {
    std::uint64_t minutes = left / kMsPerMinute % 60;
    return tv::fill("{}:{}{}", left / kMsPerHour, minutes < 10 ? "0" : "", minutes);
  }
  return tv::fill("{}일", left / kMsPerDay);
}

std::optional<fs::path> statusline_default_folder() {
  if (auto dir = platform::env("BRISQUARN_CLAUDE_DIR"); dir && !dir->empty()) return fs::path(*dir);
  if (auto home = platform::home_dir()) return *home / ".claude";
  return std::nullopt;
}

std::string hook_url_argument(int argc, char** argv) {
  // The search starts after the mode word and stops one short of the end, so an option given last
  // without a value yields an empty string.
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--hook-url") return argv[i + 1];
  }
  return {};
}

void print_raw(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

// The word becomes a part of the request's URL path, so characters such as "/" are dropped, not
// escaped: "claude/x" becomes "claudex". The limit counts kept characters, not those read.
std::string clean_agent_word(std::string_view word) {
  std::string kept;
  for (char c : word) {
    bool allowed = is_id_char(static_cast<unsigned char>(c)) || c == '@';
    if (!allowed) continue;
    kept += c;
    if (kept.size() == kMaxAgentChars) break;
  }
  return kept;
}

// For example 0 gives 86,400, 1 is raised to 5 and gives 10, 300 gives 305, and 100,000 is cut to
// 86,340 and gives 86,345.
long hook_time_limit_secs(std::uint64_t wait_secs) {
  if (wait_secs == 0) return kLongestWaitSecs;
  std::uint64_t clamped = std::clamp(wait_secs, kShortestWaitSecs, kLongestServerWaitSecs);
  return static_cast<long>(clamped) + kWaitMarginSecs;
}

long forward_time_limit_secs(std::string_view agent_word, std::uint64_t wait_secs) {
  // A prefix test, so a word with an account after it, such as "codex@work", follows the same
  // rule.
  return agent_word.starts_with("codex") ? hook_time_limit_secs(wait_secs) : kLongestWaitSecs;
}

std::string statusline_agent_word() {
  auto config_dir = platform::env("CLAUDE_CONFIG_DIR");
  auto default_dir = statusline_default_folder();
  std::string account(kDefaultAccount);
  // Without a known default folder there is nothing to compare with, so the account stays the
  // default one and the plain word is used.
  if (config_dir && !config_dir->empty() && default_dir) {
    account = account_id_from_dir(*config_dir, default_dir->string());
  }
  return account == kDefaultAccount ? "statusline" : "statusline@" + account;
}

std::string statusline_text(const usage::StatuslineInfo& info, std::uint64_t now_ms) {
  std::string text(kProductName);
  // The joiner is added together with each piece, so absent pieces leave no stray separator; with
  // no data at all the text is the product name alone.
  auto add = [&](const std::string& piece) {
    text += kJoiner;
    text += piece;
  };
  if (info.limits && info.limits->fiveHour) {
    const LimitWindow& five = *info.limits->fiveHour;
    add(tv::fill("5시간 {}% ({} 뒤 회복)", percent_text(five.usedPct), time_until_text(five.resetsAt, now_ms)));
  }
  if (info.limits && info.limits->sevenDay) add(tv::fill("주간 {}%", percent_text(info.limits->sevenDay->usedPct)));
  if (info.limits && info.limits->spendPct) add(tv::fill("지출 한도 {}%", percent_text(*info.limits->spendPct)));
  if (info.contextPct) add(tv::fill("컨텍스트 {}%", percent_text(*info.contextPct)));
  return text;
}

void post_signed(std::string_view url, std::string_view payload, std::string_view key, long timeout_secs) {
  platform::LoopbackRequest request{std::string(url), std::string(payload), timeout_secs * 1000, true, new_nonce()};
  auto reply = platform::loopback_call(request);
  // The check uses the nonce and payload that were sent, and it comes before any output, so a
  // failed call or a reply that does not match prints nothing.
  if (!reply || !reply_forwardable(*reply, key, request.nonce, payload)) return;
  print_raw(reply->body);
}

std::string read_stdin() {
  std::string text;
  // Left uninitialised: a zeroed heap buffer costs a forwarder start a page fault per 4 KiB,
  // where a hook's input touches one or two.
  std::array<char, 16 * 1024> buffer;
  while (true) {
    std::size_t got = std::fread(buffer.data(), 1, buffer.size(), stdin);
    text.append(buffer.data(), got);
    // fread returns less than a full buffer only at the end or on an error. Input of exactly 16
    // KiB takes a second read, which returns 0.
    if (got < buffer.size()) break;
  }
  return text;
}

void forward_hook(const std::optional<fs::path>& data_dir, std::string_view agent) {
  std::string word = clean_agent_word(agent);
  // Standard input is read to its end before the configuration is looked at, so the agent can
  // finish writing even when nothing will be posted.
  std::string payload = read_stdin();
  auto config = data_dir ? read_config(*data_dir) : std::nullopt;
  if (!config) return;
  std::string url = tv::fill("http://127.0.0.1:{}/brisquarn/{}/{}", config->port, word, config->token);
  post_signed(url, payload, config->signKey, forward_time_limit_secs(word, config->waitSecs));
}

void forward_hook_signed(const std::optional<fs::path>& data_dir, std::string_view url) {
  auto agent = platform::hook_url_agent(url);
  if (!agent) {
    static_cast<void>(read_stdin());
    return;
  }
  forward_hook(data_dir, *agent);
}

void run_statusline(const std::optional<fs::path>& data_dir) {
  std::string input = read_stdin();
  json parsed = json::parse(input, nullptr, false);
  // Input that is not JSON is treated as null for the status text, while the post below still
  // sends the original bytes.
  if (parsed.is_discarded()) parsed = nullptr;
  auto config = data_dir ? read_config(*data_dir) : std::nullopt;
  if (config && config->token.size() >= kShortestToken) {
    std::string url =
        tv::fill("http://127.0.0.1:{}/brisquarn/{}/{}", config->port, statusline_agent_word(), config->token);
    // The call ends or times out before the text is printed, so it can delay the status line by
    // about 300 ms, but its result does not affect the text.
    static_cast<void>(platform::loopback_call({url, input, kStatuslineTimeoutMs, false, {}}));
  }
  std::string text = statusline_text(usage::parse_statusline(parsed), platform::now_ms()) + "\n";
  print_raw(text);
}

// They write no file, so they only look for the data folder and never make one.
std::optional<int> run_forwarder(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  std::string_view mode = argv[1];
  if (mode == "--hook-sig") {
    forward_hook_signed(existing_data_dir(), hook_url_argument(argc, argv));
  } else if (mode == "--hook") {
    // A bare --hook stands for "claude", which also selects the longest time limit.
    forward_hook(existing_data_dir(), argc > 2 ? argv[2] : "claude");
  } else if (mode == "--statusline") {
    run_statusline(existing_data_dir());
  } else {
    return std::nullopt;
  }
  return 0;
}

}  // namespace tv::app
