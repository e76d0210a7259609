#pragma once
// The theme market on the product server: the list of offered themes and one theme's download.
// One new HTTPS client per request; nothing is cached.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace tv::workshop {

// The product server; built in, nothing overrides it at run time.
inline constexpr std::string_view kMarketBase = "https://tollvane.app";
inline constexpr std::size_t kMarketReplyCap = 10485760;
inline constexpr long kMarketSecs = 15;
inline constexpr long kMarketConnectSecs = 30;
inline constexpr std::size_t kMarketIdChars = 40;

struct MarketClient {
  std::string base;                // scheme and host, no trailing slash
  std::string user_agent;
  std::filesystem::path ca_file;   // only tests set it: the authority of their local server
  long secs = kMarketSecs;
};

// "new" for exactly "new", "top" for anything else.
std::string_view market_sort_word(std::string_view sort);
// Letters, digits, "-" and "_" in order, the first 40 of them, letters made small.
std::string clean_market_id(std::string_view id);

// The user's text for a request that got no reply, from the HTTPS client's failure text.
std::string unreachable_text(std::string_view failure);
// The reply's JSON, or "서버 답을 읽지 못했어요: …".
Result<nlohmann::ordered_json> read_server_reply(std::string_view body);
// The text for a reply with a failing status: its JSON "error" string, else the status.
std::string server_error_text(long status, std::string_view body);

// The reply's `themes` member unchanged, or an empty array.
Result<nlohmann::ordered_json> market_list(const MarketClient& client, std::string_view sort);
// The theme file of the market id as compact JSON text; nothing is stored.
Result<std::string> market_download(const MarketClient& client, std::string_view id);

// Stores a downloaded theme through the theme store. A stored theme of the same id is only
// replaced when it is exactly what an earlier install wrote (or the same theme): a theme the
// user made or changed is never overwritten by a download. Answers the stored id.
Result<std::string> install_market_theme(const std::filesystem::path& data_dir, std::string_view text);

}  // namespace tv::workshop
