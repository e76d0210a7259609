#pragma once
// The phone page as the tests play it: it reads the pairing link (or a relay and code), keeps
// one sealed entry of its own in the pairing room with its name, push subscription and
// decisions, and opens the PC's sealed entry to read what the PC shows it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace tv::test {

struct PairingLink {
  std::string relay;
  std::string code;
};
// The JSON object after "/m/#" of a pairing link.
Result<PairingLink> read_pairing_link(std::string_view link);

class FakePhone {
 public:
  // Fails when the code is not a pairing code.
  static Result<FakePhone> join(std::string relay, std::string code, std::string member);

  std::string name = "내 폰";
  std::optional<nlohmann::ordered_json> push;  // {endpoint, p256dh, auth}
  nlohmann::ordered_json decisions = nlohmann::ordered_json::array();

  // Adds a decision {rid, d, n, at[, answers]}; answers only when given.
  void decide(std::string rid, std::string word, std::string n,
              std::optional<nlohmann::ordered_json> answers = std::nullopt);
  // The phone's message as it writes it.
  nlohmann::ordered_json blob_json(std::uint64_t at) const;
  // Stores the sealed message as the phone's entry of the room.
  Status publish(std::uint64_t at) const;
  // Stores any plaintext sealed under the room key, for the tests of what the PC refuses.
  Status publish_text(const std::string& plaintext) const;
  // The PC's entry under its member id, opened and parsed; none while it has none.
  Result<std::optional<nlohmann::ordered_json>> pc_message(const std::string& pc_member) const;
  // The PC's entry as the relay keeps it: {iv, blob, at}; none while it has none.
  Result<std::optional<nlohmann::ordered_json>> pc_entry(const std::string& pc_member) const;

  const std::string& member() const { return member_; }
  const std::string& room() const { return room_; }
  const std::string& token() const { return token_; }

 private:
  std::string relay_;
  std::string member_;
  std::string room_;
  std::string token_;
  std::vector<unsigned char> key_;
};

}  // namespace tv::test
