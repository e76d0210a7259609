#pragma once
// The modes the agents run on every hook call and status-line refresh: they forward what the
// agent writes on standard input to the running application over loopback HTTP.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/loopback.h"
#include "usage/statusline.h"

namespace tv::app {

// Only ASCII letters, digits, "-", "_" and "@" stay, at most 40 of them.
std::string clean_agent_word(std::string_view word);
// Codex's wait: 86,400 s for an unlimited wait, else the server's wait limit plus 5 s.
long hook_time_limit_secs(std::uint64_t wait_secs);
// The time limit of a forwarded call for the agent word: Codex's follows waitSecs; Claude Code's
// requests may wait the longest time, and Claude Code's own hook timeout ends them earlier.
long forward_time_limit_secs(std::string_view agent_word, std::uint64_t wait_secs);
// "statusline", or "statusline@{account}" when CLAUDE_CONFIG_DIR names another folder than
// the default one.
std::string statusline_agent_word();
// "톨바네 · 5시간 42% (3:07 뒤 회복) · 주간 10% · …" from the pieces that are present.
std::string statusline_text(const usage::StatuslineInfo& info, std::uint64_t now_ms);
// The signed request with a fresh nonce: prints the reply body exactly as received, only when
// its signature binds it to this request under the key.
void post_signed(std::string_view url, std::string_view payload, std::string_view key, long timeout_secs);

// Standard input to its end; a read error ends the reading.
std::string read_stdin();

// --hook [agent]: port, route token and signing key come from config.json of the data folder;
// without a data folder nothing is posted.
void forward_hook(const std::optional<std::filesystem::path>& data_dir, std::string_view agent);
// --hook-sig KEY --hook-url URL, as earlier installs wrote it: only the agent is taken from the
// URL; port, token and key come from config.json as for --hook, so the key given is not used.
void forward_hook_signed(const std::optional<std::filesystem::path>& data_dir, std::string_view url);
// --statusline: posts the input without waiting long, then prints the status text.
void run_statusline(const std::optional<std::filesystem::path>& data_dir);

// The exit code of "--hook", "--hook-sig" or "--statusline" (always 0: the agent gets nothing
// rather than an error), or none for any other first argument.
std::optional<int> run_forwarder(int argc, char** argv);

}  // namespace tv::app
