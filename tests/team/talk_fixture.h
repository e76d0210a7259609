#pragma once
// Two PCs of one team as the message and feed steps of PC A see them: A's Core in a fresh data
// folder, B's member view with a signed identity, and the sealing B would do.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/core.h"
#include "core/core_fixture.h"
#include "core/ids.h"
#include "remote/seal.h"
#include "team/records.h"
#include "team/snapshot.h"

namespace tv::test {

struct TalkPeer {
  std::string member;
  std::string seed;
  std::string pk;
};

inline TalkPeer talk_peer(char digit) {
  unsigned char seed[32];
  platform::secure_random(seed, sizeof seed);
  TalkPeer peer{std::string(24, digit), base64_std(seed), ""};
  peer.pk = team::public_key_of_seed(peer.seed).value_or("");
  return peer;
}

class TalkTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    a_ = talk_peer('a');
    b_ = talk_peer('b');
    ASSERT_FALSE(a_.pk.empty()) << "no signing key: is the crypto module built?";
    team_.signSeed = a_.seed;
    team_.memberId = a_.member;
    team_.talkers = {b_.pk};
    Config config = config_defaults();
    config.team = team_;
    core_ = std::make_unique<Core>(dir_, config, Journal{});
  }

  // A member view of `peer` as a round judges a trusted, online PC.
  MemberView view_of(const TalkPeer& peer, std::uint64_t at, std::string name = "B") {
    MemberView view;
    view.member = peer.member;
    view.online = true;
    view.trust = "ok";
    Snapshot snap;
    snap.member = peer.member;
    snap.name = std::move(name);
    snap.at = at;
    snap.pk = peer.pk;
    view.snapshot = snap;
    return view;
  }

  // What `from` seals for `to` under their shared key.
  static remote::Sealed seal_for(const TalkPeer& from, const TalkPeer& to, const std::string& plain) {
    auto key = remote::derive_dm_key(from.seed, to.pk);
    EXPECT_TRUE(key.has_value());
    if (!key) return {};
    auto sealed = remote::relay_seal(*key, plain);
    EXPECT_TRUE(sealed.ok());
    return sealed ? *sealed : remote::Sealed{};
  }

  Adventurer& add_session(const std::string& id, SessionStatus status) {
    Adventurer s;
    s.id = id;
    s.name = "세션 " + id;
    s.status = status;
    auto list = core_->sessions.lock();
    list->items.push_back(s);
    return list->items.back();
  }

  std::vector<FakeApp::Emitted> events(std::string_view name) {
    std::vector<FakeApp::Emitted> out;
    std::lock_guard lock(app_.mutex);
    for (const auto& e : app_.emitted) {
      if (e.event == name) out.push_back(e);
    }
    return out;
  }

  TalkPeer a_;
  TalkPeer b_;
  TeamCfg team_;
  std::unique_ptr<Core> core_;
  FakeApp app_;
};

}  // namespace tv::test
