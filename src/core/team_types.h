#pragma once
// The team records that Core keeps for the team sync: the team state and its work queues.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tv {

// A room entry left unread for its size; `member` is empty when no member id was seen.
struct SkippedEntry {
  std::string member;
  std::uint64_t bytes = 0;

  bool operator==(const SkippedEntry&) const = default;
};

// A member record to delete from a room in the next round.
struct RelayLeave {
  std::string relay;
  std::string roomId;
  std::string roomToken;
  std::string memberId;
};

struct RemoteDecision {
  std::string to;
  std::string rid;
  std::string d;  // "allow" or "deny"
  std::uint64_t at = 0;

  bool operator==(const RemoteDecision&) const = default;
};

struct RemoteMsg {
  std::string to;
  std::string rid;
  std::string session;
  std::uint64_t at = 0;
  std::string iv;
  std::string blob;

  bool operator==(const RemoteMsg&) const = default;
};

struct RemoteAck {
  std::string to;
  std::string rid;
  bool ok = false;
  std::optional<std::string> err;
  std::uint64_t at = 0;

  bool operator==(const RemoteAck&) const = default;
};

struct RemoteWatch {
  std::string to;
  std::string session;

  bool operator==(const RemoteWatch&) const = default;
};

// One session of a PC as the other PCs see it.
struct SessionSnap {
  std::string key = {};  // 8 hex digits of the session id's SHA-256
  std::string agent = {};
  std::string account = {};
  std::string label = {};
  std::string status = {};
  std::optional<std::string> tool = {};
  std::uint32_t waiting = 0;
  bool question = false;
  double costKrw = 0.0;
  std::optional<double> contextPct = {};
  std::optional<std::string> model = {};
  std::uint32_t companions = 0;
  bool talk = false;

  bool operator==(const SessionSnap&) const = default;
};

// Rate-limit use of one account, in percent.
struct StaminaSnap {
  std::optional<double> fiveHour = {};
  std::optional<double> sevenDay = {};

  bool operator==(const StaminaSnap&) const = default;
};

// A pending permission request offered to the PCs that may decide it.
struct RemoteAsk {
  std::string rid = {};
  std::string session = {};  // the session's published label
  std::string tool = {};
  std::string summary = {};
  std::vector<std::string> risks = {};
  std::uint64_t since = 0;
  std::optional<std::string> key = {};  // the session's published key

  bool operator==(const RemoteAsk&) const = default;
};

// A sealed feed of one watched session for the PC that watches it.
struct RemoteFeed {
  std::string to = {};
  std::string session = {};
  std::uint64_t at = 0;
  std::string iv = {};
  std::string blob = {};

  bool operator==(const RemoteFeed&) const = default;
};

// One PC's published state; `stamina` is ordered by the bytes of the account label.
struct Snapshot {
  std::uint8_t v = 1;
  std::string member = {};
  std::string name = {};
  std::string machine = {};
  std::uint64_t at = 0;
  std::vector<SessionSnap> sessions = {};
  double todayKrw = 0.0;
  double monthKrw = 0.0;
  std::map<std::string, StaminaSnap> stamina = {};
  std::vector<std::string> approvers = {};
  std::vector<RemoteAsk> asks = {};
  std::vector<RemoteDecision> decisions = {};
  std::vector<std::string> talkers = {};
  std::vector<RemoteMsg> msgs = {};
  std::vector<RemoteAck> acks = {};
  std::vector<RemoteWatch> watch = {};
  std::vector<RemoteFeed> feeds = {};
  std::optional<std::string> pk = {};   // standard base64 of the Ed25519 public key
  std::optional<std::string> sig = {};  // standard base64 of the signature, always written last

  bool operator==(const Snapshot&) const = default;
};

// One PC of the room as this PC sees it.
struct MemberView {
  std::optional<Snapshot> snapshot = {};  // absent when the entry could not be opened or read
  std::string member = {};                // the room entry's member id
  bool me = false;
  bool online = false;
  bool unreadable = false;
  std::string trust = {};  // "ok", "unsigned", "forged", "changed", "stale" or empty
  bool canApprove = false;
  bool canTalk = false;

  bool operator==(const MemberView&) const = default;
};

// The team as the web UI sees it; built empty (no team). The member views are filled by the
// team sync, in member order.
struct TeamState {
  bool enabled = false;
  std::string relay;
  std::string code;
  std::string displayName;
  bool shareFolders = false;
  std::uint64_t lastOk = 0;  // Unix ms of the last round without error
  std::optional<std::string> error;
  std::string myPk;
  std::vector<std::string> approvers;
  std::vector<std::string> talkers;
  std::vector<MemberView> members = {};
  std::vector<SkippedEntry> skipped = {};  // the room's entries the last listing left unread
};

// Delivery state of one message this PC sent.
struct SentState {
  bool ok = false;
  std::optional<std::string> err;
};

}  // namespace tv
