#pragma once
// Web Push to the paired phone's browser: the payload encrypted for the browser's subscription
// ("aes128gcm" content coding), the sender proven to the push service by a VAPID token signed
// with the pairing's P-256 key. Nothing here keeps state or takes a lock.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/https.h"
#include "platform/result.h"
#include "remote/crypto.h"

namespace tv::remote {

using PushJson = nlohmann::ordered_json;

// One phone browser's subscription, as the phone reports it and the worker keeps it.
struct PushSub {
  std::string endpoint;  // the push service URL
  std::string p256dh;    // base64 (either alphabet, padding optional) of the 65-byte point
  std::string auth;      // base64 (either alphabet, padding optional) of the 16-byte secret

  bool operator==(const PushSub&) const = default;
};

// An object with the three members (each a string; others ignored) or the array of the three
// in this order. A value that comes from a parser which keeps one of two equal keys cannot show
// a repeated member: read such text with `parse_push_sub`, or refuse repeats while parsing.
Result<PushSub> push_sub_from_json(const PushJson& value);
// The same from JSON text, where a member given twice is an error too.
Result<PushSub> parse_push_sub(std::string_view text);
// {"endpoint":…,"p256dh":…,"auth":…}
PushJson push_sub_json(const PushSub& sub);

// Delivered; gone (the service no longer knows the subscription, or the endpoint is not an
// allowed push service); or failed with the Korean text in `error`.
struct PushOutcome {
  enum class Kind { delivered, gone, failed };
  Kind kind = Kind::failed;
  std::string error;

  bool delivered() const { return kind == Kind::delivered; }
  bool gone() const { return kind == Kind::gone; }
};

// Encrypts the payload (written as compact JSON) for the subscription and posts it with the
// VAPID authorization of `vapid_private` (the `PhoneCfg` text). `topic` is filtered to at most
// 32 of [A-Za-z0-9_-] (no header when nothing is left); `now_secs` sets the token's expiry.
// Only a 2xx status is delivered; 404 and 410 are gone; no redirect is followed.
PushOutcome send_web_push(const PushSub& sub, std::string_view vapid_private, const PushJson& payload,
                          std::string_view topic, std::uint64_t now_secs);

// True for an https URL of an allowed push service: no port, no user information.
bool check_push_endpoint(std::string_view endpoint);
// The lower-cased host of an endpoint that passes `check_push_endpoint`; none otherwise.
std::optional<std::string> push_endpoint_host(std::string_view endpoint);

// Base64 of either alphabet, with or without padding, leftover bits zero; none otherwise.
std::optional<Bytes> decode_b64_any(std::string_view text);
// The P-256 key of a VAPID private key text (URL-safe base64 without padding of the scalar,
// 24 to 32 bytes, in [1, n-1]); none when the text is unusable.
std::optional<P256Pair> vapid_key_from_text(std::string_view text);
// URL-safe base64 without padding of the uncompressed public point (87 characters).
std::optional<std::string> vapid_public_key(std::string_view vapid_private);

// The largest payload (compact JSON bytes) that fits the one 4096-byte record with its
// delimiter and tag: a larger one is refused rather than sent undecryptable.
inline constexpr std::size_t kMaxPushPayload = 4096 - 86 - 17;

// ---- The steps, open to tests ----

// Tests only: pushes connect to a local receiver for the push hosts named here, trusting its
// authority, while the endpoint and its check stay as they are. None: the real services.
struct PushTestRoute {
  std::vector<platform::ConnectTo> connect_to;
  std::filesystem::path ca_file;
};
void set_push_test_route(std::optional<PushTestRoute> route);

// The request body for one record: salt, record size 4096, the one-time public key of
// `as_private`, then the record of `plaintext` followed by the delimiter 0x02.
Result<Bytes> encrypt_push(std::string_view plaintext, ByteView ua_public, ByteView auth_secret, ByteView as_private,
                           ByteView salt);
// The signed VAPID token (header.claims.signature) for the audience "https://" + host.
Result<std::string> vapid_token(const P256Pair& key, std::string_view host, std::uint64_t now_secs);
// The topic as the `topic` header carries it.
std::string filter_push_topic(std::string_view topic);

}  // namespace tv::remote
