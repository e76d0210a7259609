/*
 * Fetches themes from the market server and installs them into the local theme store. Listing and
 * downloading both go through fetch_json, which turns transport failures, statuses from 400 up and
 * unreadable JSON into text for the user. A download hands back the theme as JSON text, which
 * install_market_theme validates and stores. Installs share a record in the data folder that maps
 * theme ids to the SHA-256 of the installed bytes, and check_replaceable uses it to tell an
 * untouched market theme from the user's own. Checking, storing and recording run in that order
 * under one lock file.
 */
#include "workshop/market.h"

#include <algorithm>
#include <utility>

#include "core/ids.h"
#include "core/log.h"
#include "core/sign.h"
#include "core/themes.h"
#include "platform/https.h"
#include "platform/platform.h"
#include "platform/text_format.h"

namespace tv::workshop {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr std::string_view kReadFailed = "서버 답을 읽지 못했어요: {}";

platform::HttpsOptions https_options(const MarketClient& client) {
  platform::HttpsOptions o;
  o.user_agent = client.user_agent;
  o.ca_file = client.ca_file;
  o.cap = kMarketReplyCap;
  o.secs = client.secs;
  o.connect_secs = kMarketConnectSecs;
  o.no_proxy = true;
  return o;
}

// 1-based line and column of the character at `pos`, where the JSON reader stopped.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t pos) {
  // The clamp covers a reader that stopped at the end of the input, where `pos` can lie past the
  // last character.
  std::string_view before = text.substr(0, std::min(pos, text.size()));
  std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  std::size_t newline = before.rfind('\n');
  std::size_t column = newline == std::string_view::npos ? before.size() + 1 : before.size() - newline;
  return {line, column};
}

// The reader's own reason without its "[json.exception…] parse error at …: " prefix.
std::string parse_reason(const json::parse_error& e) {
  std::string what = e.what();
  // The position inside the prefix has no colon followed by a space, so the first ": " ends the
  // prefix.
  std::size_t colon = what.find(": ");
  return colon == std::string::npos ? what : what.substr(colon + 2);
}

// Every reply is read the same way, whatever its status.
Result<platform::HttpsReply> fetch(const MarketClient& client, const std::string& url) {
  auto reply = platform::https_fetch(url, https_options(client));
  if (reply) return reply;
  // A reply over the cap did reach the server, so it is reported as an unreadable answer and not
  // as a connection problem.
  if (reply.error().starts_with("size: ")) return fail(fill(kReadFailed, "답이 10MiB 보다 커요"));
  return fail(unreachable_text(reply.error()));
}

// A reply with a failing status, or one that is not JSON, gives its text.
Result<json> fetch_json(const MarketClient& client, const std::string& url) {
  auto reply = fetch(client, url);
  if (!reply) return fail(reply.error());
  if (reply->status >= 400) return fail(server_error_text(reply->status, reply->body));
  return read_server_reply(reply->body);
}

fs::path market_record_path(const fs::path& data_dir) { return data_dir / "market-themes.json"; }

// Which stored themes the market wrote: their id and the SHA-256 of the file as written.
json read_market_record(const fs::path& data_dir) {
  auto text = platform::read_file_if_exists(market_record_path(data_dir));
  // A missing or unreadable record counts as empty. Stored themes then look like the user's own,
  // which makes check_replaceable refuse more rather than overwrite.
  if (!text || !*text) return json::object();
  json record = json::parse(**text, nullptr, false);
  return record.is_object() ? record : json::object();
}

// Reads the record again before adding to it, so the entries of other ids survive. The caller must
// hold the install lock, or two installs could each write back a record without the other's entry.
// A failed write is only logged because the theme is already stored; a later install of different
// content for that id may then be refused.
void remember_market_theme(const fs::path& data_dir, const std::string& id, const std::string& bytes) {
  json record = read_market_record(data_dir);
  record[id] = sha256_hex(bytes);
  fs::path file = market_record_path(data_dir);
  log_if_failed("market-themes.json",
                platform::write_file_atomic(file, data_dir / ".market-themes.tmp", record.dump(), 0600));
}

// A file of the id that the market did not write as it is now belongs to the user.
Status check_replaceable(const fs::path& data_dir, const std::string& id, const std::string& bytes) {
  auto stored = platform::read_file_if_exists(themes_dir(data_dir) / (id + ".json"));
  if (!stored) return fail(stored.error());
  // Nothing is lost when no file exists or when the stored one already has the same bytes, so the
  // record isn't consulted.
  if (!*stored || **stored == bytes) return ok_status();
  json record = read_market_record(data_dir);
  auto known = record.find(id);
  // The hash is taken from the file as it is on disk now. One edited byte makes it differ from the
  // recorded hash, and the theme then counts as the user's.
  if (known != record.end() && known->is_string() && *known == sha256_hex(**stored)) return ok_status();
  return fail(fill("같은 id({})의 내 테마가 이미 있어 받지 않았어요 — 그 테마를 지우거나 id 를 바꾼 뒤 다시 받아 주세요", id));
}

}  // namespace

std::string_view market_sort_word(std::string_view sort) { return sort == "new" ? "new" : "top"; }

std::string clean_market_id(std::string_view id) {
  std::string out;
  for (char c : id) {
    // The limit counts kept characters, not those read: dropped ones use up none of the 40.
    if (out.size() == kMarketIdChars) break;
    if (is_id_char(static_cast<unsigned char>(c))) out.push_back(c);
  }
  return ascii_lower(out);
}

// Chooses the reason by the prefix of the failure text, so these prefixes must stay in step with
// those the HTTPS client produces. An unlisted prefix keeps the general reason.
std::string unreachable_text(std::string_view failure) {
  std::string_view reason = "서버와 주고받지 못했어요";
  if (failure.starts_with("dns:")) {
    reason = "주소를 찾지 못했어요 — 인터넷·DNS 를 확인해 주세요";
  } else if (failure.starts_with("connect:")) {
    reason = "연결하지 못했어요 — 인터넷이 끊겼거나 방화벽이 막고 있어요";
  } else if (failure.starts_with("network:") || failure.starts_with("timeout:")) {
    // A passed time limit counts as a broken connection.
    reason = "연결이 끊겼어요 — 잠시 뒤 다시 해 볼게요";
  } else if (failure.starts_with("insecure:")) {
    reason = "서버에 닿지 않아요";
  }
  return fill("톨바네 서버에 닿지 않아요 — {}", reason);
}

Result<json> read_server_reply(std::string_view body) {
  // The repaired copy is what gets parsed, and line_and_column must be given that same copy:
  // repairing can change the length, and offsets into `body` would then be off.
  std::string text = valid_utf8(body);
  try {
    return json::parse(text);
  } catch (const json::parse_error& e) {
    // The reader's byte count starts at 1, while line_and_column expects an offset from 0.
    auto [line, column] = line_and_column(text, e.byte > 0 ? e.byte - 1 : 0);
    return fail(fill(kReadFailed, fill("{} at line {} column {}", parse_reason(e), line, column)));
  }
}

std::string server_error_text(long status, std::string_view body) {
  auto reply = read_server_reply(body);
  if (reply && reply->is_object()) {
    auto error = reply->find("error");
    if (error != reply->end() && error->is_string()) return error->get<std::string>();
  }
  return fill("서버가 {} 로 답했어요", status);
}

Result<json> market_list(const MarketClient& client, std::string_view sort) {
  auto reply = fetch_json(client, fill("{}/api/themes?sort={}", client.base, market_sort_word(sort)));
  if (!reply) return fail(reply.error());
  if (reply->is_object()) {
    auto themes = reply->find("themes");
    if (themes != reply->end()) return *themes;
  }
  return json::array();
}

Result<std::string> market_download(const MarketClient& client, std::string_view id) {
  std::string clean = clean_market_id(id);
  // Checked after cleaning, so an id made up mostly of dropped characters is refused before a
  // request is sent.
  if (clean.size() < 2) return fail("테마 id 가 이상해요");
  auto reply = fetch_json(client, fill("{}/api/themes/{}/download", client.base, clean));
  if (!reply) return fail(reply.error());
  const json::json_pointer at("/theme/data");
  // The pointer lookup covers a missing "theme" as well as a missing "data", so at() below finds
  // its target.
  if (!reply->contains(at)) return fail("테마 내용이 없어요");
  try {
    return reply->at(at).dump();
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

Result<std::string> install_market_theme(const fs::path& data_dir, std::string_view text) {
  auto theme = validate_theme(text);
  if (!theme) return fail(theme.error());
  std::string bytes;
  try {
    // These bytes serve for both the comparison and the recorded hash, so they must match what
    // store_theme writes for the same text. If the two formats drift apart, untouched market
    // themes stop being recognised.
    bytes = theme->object.dump(2);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  if (Status made = platform::make_dirs(data_dir); !made) return fail(made.error());
  // One install at a time decides and writes, so the record matches the files.
  auto lock = platform::lock_file(data_dir / "market-themes.lock");
  if (!lock) return fail(lock.error());
  if (Status free = check_replaceable(data_dir, theme->id, bytes); !free) return fail(free.error());
  auto stored = store_theme(data_dir, text);
  if (!stored) return fail(stored.error());
  // Recorded only after the store succeeded. Recording earlier would, on a failed store, leave a
  // hash that no longer fits the older file still on disk, and its next update would be refused.
  remember_market_theme(data_dir, *stored, bytes);
  return stored;
}

}  // namespace tv::workshop
