#pragma once
// The team records that Core keeps for the team sync: the team state and its work queues.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tv {

// The team as the web UI sees it; built empty (no team). The member views are added by the
// team sync.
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
};

struct RemoteMsg {
  std::string to;
  std::string rid;
  std::string session;
  std::uint64_t at = 0;
  std::string iv;
  std::string blob;
};

struct RemoteAck {
  std::string to;
  std::string rid;
  bool ok = false;
  std::optional<std::string> err;
  std::uint64_t at = 0;
};

struct RemoteWatch {
  std::string to;
  std::string session;
};

// Delivery state of one message this PC sent.
struct SentState {
  bool ok = false;
  std::optional<std::string> err;
};

}  // namespace tv
