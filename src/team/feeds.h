#pragma once
// Watches and feeds: the last messages of a local session sealed for a PC that watches it, and
// the feeds of other PCs' sessions that this PC watches.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/transcript.h"
#include "core/app_handle.h"
#include "core/core.h"
#include "platform/result.h"

namespace tv::team {

inline constexpr std::size_t kFeedMostMsgs = 14;
inline constexpr std::size_t kFeedBudget = 6000;   // characters of text in one feed
inline constexpr std::size_t kFeedMsgChars = 1500;  // characters of one message
inline constexpr std::size_t kMostWatches = 3;

// The sealed content of a feed.
struct DmFeed {
  std::vector<chat::Msg> msgs;  // oldest first
  std::string status;
  std::optional<std::string> tool;
};

// {"msgs":[…],"status","tool"}, compact; the messages as write_msgs writes them.
std::string dm_feed_json(const DmFeed& feed);
// A JSON array of messages, each an object or an array of its values in order; `ts` a whole
// non-negative number.
Result<std::vector<chat::Msg>> read_msgs(const nlohmann::ordered_json& value);
// Strict: unknown keys skipped, repeated keys refused, nothing but white space after the value.
Result<DmFeed> read_dm_feed(std::string_view text);

// The messages a feed carries: newest to oldest without "thinking", at most 14 and a budget of
// 6,000 characters, each cut to the smaller of 1,500 and what is left (with "…"); oldest first.
std::vector<chat::Msg> choose_feed_msgs(const std::vector<chat::Msg>& msgs);

// ---- the watched side ----

using FeedDigest = std::array<unsigned char, 16>;

// What feed building keeps from round to round.
struct FeedMemory {
  // session id -> the transcript size and messages read last
  std::map<std::string, std::pair<std::uint64_t, std::vector<chat::Msg>>> transcriptCache;
  // "{watcher}|{session key}" -> the digest of the feed text sealed last and its record
  std::map<std::string, std::pair<FeedDigest, RemoteFeed>> feedCache;
};

using TranscriptReader =
    std::function<Result<chat::TranscriptPage>(const std::string& sid, std::optional<std::uint64_t> known)>;

// The feeds answering the watches of granted, online members (`before`: the views of the last
// round), at most 6; an unchanged feed is the same record (same iv, blob and at), so it causes
// no publish.
std::vector<RemoteFeed> build_feeds(const std::vector<MemberView>& before, const std::vector<Adventurer>& sessions,
                                    const TeamCfg& team, const std::string& me, std::uint64_t now, FeedMemory& memory,
                                    const TranscriptReader& transcript);

// ---- the watching side ----

inline constexpr std::size_t kKeptFeeds = 24;

// Opens the feeds of trusted members for the sessions this PC watches, when their `at` is new,
// and stores them; a feed that cannot be opened leaves the earlier one. Then empties the store
// when it holds more than 24 and raises quarn://remote-feed for each feed stored.
void take_feeds(Core& core, const AppHandle& handle, const std::vector<MemberView>& members, const TeamCfg& team,
                const std::string& me);

// ---- the commands ----

// Adds (on) or removes the watch of one session of another PC; keeps the newest 3 and wakes
// the round.
void team_watch(Core& core, const std::string& member, const std::string& session, bool on);
// {msgs, status, tool, at, sent}: the feed kept for that session (empty values when none) and
// the delivery states: this PC's queued messages to it as "sending", then every state kept.
nlohmann::ordered_json team_feed(Core& core, const std::string& member, const std::string& session);

}  // namespace tv::team
