#pragma once
// Watches and feeds: the last messages of a local session sealed for a PC that watches it, and
// the feeds of other PCs' sessions that this PC watches.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/transcript.h"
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

}  // namespace tv::team
