#pragma once
// One agent session as the whole application sees it, and the JSON of the session list.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/optional_json.h"

namespace tv {

// Stored as a small number; the order is the order of the words.
enum class SessionStatus : std::uint8_t { entering, idle, questing, awaiting, returned, injured, leaving };

// The word of the snapshot; a number outside the enumeration reads as "entering".
const char* status_word(SessionStatus status);

struct DetailItem {
  std::string label;
  std::string text;
  bool code = false;  // show `text` as code
};

struct PendingAsk {
  std::uint64_t reqId = 0;
  std::string tool;
  std::string summary;
  std::uint64_t since = 0;
  std::optional<std::string> alwaysLabel;
  std::vector<std::string> risks;
  std::uint32_t priorAllows = 0;
  std::uint32_t priorDenies = 0;
  bool suggestAlways = false;
  std::vector<DetailItem> detail;
  // Kept in memory only.
  std::string shareId;
  std::string rawTool;
  nlohmann::ordered_json input;
  std::optional<nlohmann::ordered_json> suggestions;
};

struct Companion {
  std::string id;
  std::string kind;
  std::optional<std::string> tool;
  bool done = false;
  std::uint64_t since = 0;
};

struct QuestionOption {
  std::string label;
  std::string description;
};

struct QuestionItem {
  std::string question;
  std::string header;
  std::vector<QuestionOption> options;
  bool multi = false;
};

struct QuestionCard {
  std::string text;
  std::vector<std::string> options;
  std::optional<std::uint64_t> reqId;
  std::vector<QuestionItem> items;
  std::uint64_t since = 0;
  // Kept in memory only: the answer goes back as this value with the answers added.
  nlohmann::ordered_json input;
};

struct Goal {
  std::string id;
  std::string text;
  std::string status;

  bool operator==(const Goal&) const = default;
};

struct Adventurer {
  std::string id;
  std::string agent;
  std::string account;
  std::string machine;
  std::string name;
  std::string cwd;
  SessionStatus status = SessionStatus::entering;
  std::optional<std::string> tool;
  std::optional<std::string> note;
  std::uint64_t updated = 0;
  std::vector<PendingAsk> pending;
  bool terminalWait = false;
  std::string terminalWhy;
  double costKrw = 0.0;
  std::optional<double> contextPct;
  std::optional<std::string> model;
  std::optional<std::uint64_t> memMb;
  std::vector<Companion> companions;
  std::string entry;
  std::optional<std::string> hostId;
  bool canType = false;
  std::optional<QuestionCard> question;
  std::optional<std::uint32_t> term;
  std::optional<std::uint32_t> chat;
  std::vector<Goal> goals;
  bool unseen = false;
  // Never serialised; kept by the hook intake and the session monitor.
  std::uint64_t created = 0;        // Unix ms
  std::uint64_t terminalSince = 0;  // Unix ms: start of the current terminal wait
  std::optional<std::uint32_t> pid; // the agent's process, from its session file
  std::string kind;                 // the session file's kind
  bool seenLive = false;            // found among the live records at least once
  std::uint8_t missCount = 0;       // ticks missing from the live records since last seen
};

// Member writers shared with the phone messages and the transcript index cache.
nlohmann::ordered_json detail_items_json(const std::vector<DetailItem>& items);
nlohmann::ordered_json question_items_json(const std::vector<QuestionItem>& items);
nlohmann::ordered_json goals_json(const std::vector<Goal>& goals);

nlohmann::ordered_json adventurer_json(const Adventurer& session);

// The StateSnapshot {"adventurers":[...]}: compact, keys in their fixed order, floats in
// shortest round-trip form with a fraction or exponent, non-finite floats as null.
// Invalid UTF-8 from the agents is replaced, never thrown.
std::string state_snapshot_json(const std::vector<Adventurer>& sessions);

// Compact JSON text of any value, replacing invalid UTF-8.
std::string compact_json(const nlohmann::ordered_json& value);

}  // namespace tv
