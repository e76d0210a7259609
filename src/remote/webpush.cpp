/*
 * Sends one notification to a phone browser as an encrypted POST and turns the HTTP status into an
 * outcome. send_web_push runs the steps in order: host check, subscription keys, payload size, a
 * one-time key pair and salt, the body from encrypt_push, the signed authorization, then the
 * request. The host check stands first, so no key work is done for an address outside the two
 * lists. Private scalars and derived secrets sit in buffers that are overwritten when their scope
 * ends or right after use. The one piece of shared state is the test route, which is read and
 * replaced under its mutex.
 */
#include "remote/webpush.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <utility>

#include "core/ids.h"
#include "platform/https.h"
#include "platform/platform.h"

namespace tv::remote {
namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kVapidHeader = R"({"typ":"JWT","alg":"ES256"})";
constexpr std::string_view kVapidSubject = "https://tollvane.app";
// Twelve hours, inside the 24 hours that the VAPID standard allows between sending and expiry.
constexpr std::uint64_t kVapidLifeSecs = 43'200;
// Written into the body header and the base of kMaxPushPayload: 86 header bytes, 3993 payload
// bytes, 1 delimiter and a 16-byte tag make exactly 4096. Change the two together.
constexpr std::uint32_t kRecordSize = 4096;
// Web Push limits a topic to 32 characters.
constexpr std::size_t kTopicMax = 32;
constexpr long kPushSecs = 10;

constexpr std::string_view kBrokenSubKeys = "구독 열쇠가 깨졌어요";
constexpr std::string_view kSubKeyLength = "구독 열쇠 길이가 맞지 않아요";
constexpr std::string_view kEncryptFailed = "암호화 실패";
constexpr std::string_view kBrokenVapid = "VAPID 열쇠가 깨졌어요";
constexpr std::string_view kPayloadTooLong = "알림 내용이 너무 길어요";

// Push services of the browsers a phone page runs in: exact hosts, and domains whose every
// subdomain is the same service.
constexpr std::array<std::string_view, 4> kPushHosts = {
    "fcm.googleapis.com",
    "android.googleapis.com",
    "web.push.apple.com",
    "updates.push.services.mozilla.com",
};
constexpr std::array<std::string_view, 3> kPushDomains = {
    "push.apple.com",
    "push.services.mozilla.com",
    "notify.windows.com",
};

// The order n of the P-256 group, big-endian.
constexpr std::array<unsigned char, 32> kP256Order = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51,
};

PushOutcome gone() { return {PushOutcome::Kind::gone, {}}; }
PushOutcome failed(std::string text) { return {PushOutcome::Kind::failed, std::move(text)}; }

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

void append(Bytes& out, ByteView more) { out.insert(out.end(), more.begin(), more.end()); }

// Secrets leave memory on every path; volatile keeps the stores from being dropped.
void wipe(Bytes& secret) {
  volatile unsigned char* p = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
}

// Overwrites its buffer on scope exit, early returns included. Vectors are moved in so that no
// second copy stays behind. A copy taken out of it is not covered and has to be wiped by whoever
// holds it.
struct Wiped {
  Bytes value;
  ~Wiped() { wipe(value); }
};

bool url_safe_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

void wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
}

// The decoder's own copy is wiped too: the text may be a private key.
std::optional<Bytes> decode_url_nopad(std::string_view text) {
  auto decoded = base64_url_decode(text);
  if (!decoded) return std::nullopt;
  Bytes bytes = to_bytes(*decoded);
  wipe(*decoded);
  return bytes;
}

// Both sides must be 32 big-endian bytes, for only then is byte order the same as numeric order.
// Zero and n itself are refused; n - 1 passes.
bool scalar_in_range(ByteView scalar) {
  bool zero = std::all_of(scalar.begin(), scalar.end(), [](unsigned char b) { return b == 0; });
  return !zero && std::lexicographical_compare(scalar.begin(), scalar.end(), kP256Order.begin(), kP256Order.end());
}

// The host part: after "https://" up to the first "/", "?" or "#".
std::string_view raw_host(std::string_view endpoint) {
  // substr throws on a text shorter than the scheme, so the caller has to test the prefix first.
  // With no delimiter found, the whole rest is the host.
  std::string_view rest = endpoint.substr(kHttps.size());
  return rest.substr(0, rest.find_first_of("/?#"));
}

// Expects a lower-case host, since the lists are compared byte for byte. The dot test keeps the
// match on a label boundary: "a.notify.windows.com" (20 characters against 18) has its dot at
// index 1 and passes, while "xnotify.windows.com" and the bare domain are too short and fail.
bool allowed_host(std::string_view host) {
  if (std::find(kPushHosts.begin(), kPushHosts.end(), host) != kPushHosts.end()) return true;
  return std::any_of(kPushDomains.begin(), kPushDomains.end(), [host](std::string_view domain) {
    return host.size() > domain.size() + 1 && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
  });
}

// Invalid UTF-8 becomes the replacement character; the default handler would throw instead.
std::string compact(const PushJson& value) { return value.dump(-1, ' ', false, PushJson::error_handler_t::replace); }

std::mutex route_mutex;
std::optional<PushTestRoute> test_route;

// Copies the route under the lock and returns its own options, so the lock is not held during the
// network call and a route set meanwhile affects later requests only.
platform::HttpsOptions push_options() {
  platform::HttpsOptions options;
  options.user_agent = "Tollvane";
  options.secs = kPushSecs;
  std::lock_guard lock(route_mutex);
  if (test_route) {
    options.ca_file = test_route->ca_file;
    options.connect_to = test_route->connect_to;
  }
  return options;
}

// Only the status matters; a service's answer body is read and dropped.
PushOutcome outcome_of_status(long status) {
  if (status >= 200 && status < 300) return {PushOutcome::Kind::delivered, {}};
  if (status == 404 || status == 410) return gone();
  return failed("푸시 서비스가 받지 않았어요(" + std::to_string(status) + ")");
}

struct SubKeys {
  Bytes ua_public;
  Bytes auth;
};

Result<SubKeys> read_sub_keys(const PushSub& sub) {
  auto ua_public = decode_b64_any(sub.p256dh);
  if (!ua_public) return fail(std::string(kBrokenSubKeys));
  auto auth = decode_b64_any(sub.auth);
  if (!auth) return fail(std::string(kBrokenSubKeys));
  // Sizes come before the first byte is read, so an empty key never reaches the index below. 65
  // bytes are the 0x04 mark of an uncompressed point and two 32-byte coordinates. A point that the
  // key agreement refuses is reported later, by encrypt_push, with the same text as a broken key.
  if (auth->size() != 16 || ua_public->size() != 65) return fail(std::string(kSubKeyLength));
  if ((*ua_public)[0] != 0x04) return fail(std::string(kBrokenSubKeys));
  return SubKeys{std::move(*ua_public), std::move(*auth)};
}

// Builds "vapid t=<token>, k=<public key>". The push service checks the token against k, so both
// must come from the same pair, and the audience is the endpoint's own host.
Result<std::string> authorization(std::string_view endpoint, std::string_view vapid_private, std::uint64_t now_secs) {
  auto key = vapid_key_from_text(vapid_private);
  auto host = push_endpoint_host(endpoint);
  if (!key || !host) return fail(std::string(kBrokenVapid));
  auto token = vapid_token(*key, *host, now_secs);
  // Wiped before the token is looked at, so a failed signing clears the scalar too.
  wipe(key->priv);
  if (!token) return fail(token.error());
  return "vapid t=" + *token + ", k=" + base64_url_nopad(key->pub);
}

// Finds repeated member names while the parser runs, with one set of names for each open object.
// {"a":1,"a":2} is a repeat; {"a":{"a":1}} is not, because the inner object has its own set. The
// callback returns true throughout, so the parser discards nothing, and the verdict is read after
// the parse.
class KeyWatch {
 public:
  bool on_event(PushJson::parse_event_t event, const PushJson& parsed) {
    switch (event) {
      case PushJson::parse_event_t::object_start: frames_.emplace_back(); break;
      case PushJson::parse_event_t::object_end: frames_.pop_back(); break;
      case PushJson::parse_event_t::key:
        if (!frames_.back().insert(parsed.get<std::string>()).second) repeated_ = true;
        break;
      default: break;
    }
    return true;
  }
  bool repeated() const { return repeated_; }

 private:
  std::vector<std::set<std::string>> frames_;
  bool repeated_ = false;
};

constexpr std::string_view kBadSub = "구독 정보가 올바르지 않아요";

}  // namespace

// Checks the shape only; base64, key lengths and the host are checked when a push is sent. The
// array must have exactly three strings, while an object may carry other members.
Result<PushSub> push_sub_from_json(const PushJson& value) {
  if (value.is_array()) {
    if (value.size() != 3 || !std::all_of(value.begin(), value.end(), [](const PushJson& v) { return v.is_string(); })) {
      return fail(std::string(kBadSub));
    }
    return PushSub{value[0].get<std::string>(), value[1].get<std::string>(), value[2].get<std::string>()};
  }
  if (!value.is_object()) return fail(std::string(kBadSub));
  PushSub sub;
  for (auto [key, field] : {std::pair{"endpoint", &sub.endpoint}, std::pair{"p256dh", &sub.p256dh},
                            std::pair{"auth", &sub.auth}}) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return fail(std::string(kBadSub));
    *field = it->get<std::string>();
  }
  return sub;
}

Result<PushSub> parse_push_sub(std::string_view text) {
  KeyWatch watch;
  PushJson value;
  try {
    auto callback = [&watch](int, PushJson::parse_event_t event, PushJson& parsed) { return watch.on_event(event, parsed); };
    value = PushJson::parse(text.begin(), text.end(), callback);
  } catch (const PushJson::exception&) {
    return fail(std::string(kBadSub));
  }
  // The parsed value no longer shows a repeated member, so the watcher has to be asked before the
  // value is used.
  if (watch.repeated()) return fail(std::string(kBadSub));
  return push_sub_from_json(value);
}

void set_push_test_route(std::optional<PushTestRoute> route) {
  std::lock_guard lock(route_mutex);
  test_route = std::move(route);
}

// Inner pairs that start with a string make the initializer list an object, not an array.
PushJson push_sub_json(const PushSub& sub) {
  return PushJson{{"endpoint", sub.endpoint}, {"p256dh", sub.p256dh}, {"auth", sub.auth}};
}

std::optional<std::string> push_endpoint_host(std::string_view endpoint) {
  if (!endpoint.starts_with(kHttps)) return std::nullopt;
  std::string host = ascii_lower(raw_host(endpoint));
  if (host.empty() || host.find_first_of("@:") != std::string::npos) return std::nullopt;
  if (!allowed_host(host)) return std::nullopt;
  return host;
}

bool check_push_endpoint(std::string_view endpoint) { return push_endpoint_host(endpoint).has_value(); }

std::optional<Bytes> decode_b64_any(std::string_view text) {
  std::string normal(trim_white_space(text));
  // If only "=" is left, npos + 1 wraps to 0 and the text becomes empty. Otherwise just the
  // trailing padding goes, so "+/8=" ends up as "-_8" after the two replacements.
  normal.erase(normal.find_last_not_of('=') + 1);
  std::replace(normal.begin(), normal.end(), '+', '-');
  std::replace(normal.begin(), normal.end(), '/', '_');
  return decode_url_nopad(normal);
}

std::optional<P256Pair> vapid_key_from_text(std::string_view text) {
  auto decoded = decode_url_nopad(trim_white_space(text));
  if (!decoded || decoded->size() < 24 || decoded->size() > 32) {
    if (decoded) wipe(*decoded);
    return std::nullopt;
  }
  // A scalar whose leading zero bytes were dropped is still the same big-endian number, so zeros
  // in front restore the fixed width: 31 decoded bytes get one.
  Wiped scalar{Bytes(32 - decoded->size(), 0)};
  append(scalar.value, *decoded);
  wipe(*decoded);
  if (!scalar_in_range(scalar.value)) return std::nullopt;
  auto c = crypto();
  if (!c) return std::nullopt;
  auto pub = (*c)->p256_public(scalar.value);
  if (!pub) return std::nullopt;
  // The returned scalar is a copy that outlives the wiped buffer; the caller has to wipe it.
  return P256Pair{scalar.value, std::move(*pub)};
}

std::optional<std::string> vapid_public_key(std::string_view vapid_private) {
  auto key = vapid_key_from_text(vapid_private);
  if (!key) return std::nullopt;
  wipe(key->priv);
  return base64_url_nopad(key->pub);
}

// The limit counts kept characters, not input: "a b/c" gives "abc". Topics that differ only in
// dropped characters become equal, and a push service lets a newer message replace a waiting one
// of the same topic.
std::string filter_push_topic(std::string_view topic) {
  std::string out;
  for (char c : topic) {
    if (out.size() == kTopicMax) break;
    if (url_safe_char(c)) out += c;
  }
  return out;
}

// Derives the key in two stages: the shared secret and the auth secret give a value bound to both
// public keys, then the salt turns that into the content key and nonce. The browser repeats this
// from the body header and its own private key. Use a new key pair and salt for each message, or
// key and nonce repeat. The caller keeps the plaintext within kMaxPushPayload, and the salt must
// be 16 bytes.
Result<Bytes> encrypt_push(std::string_view plaintext, ByteView ua_public, ByteView auth_secret, ByteView as_private,
                           ByteView salt) {
  auto c = crypto();
  if (!c) return fail(c.error());
  Crypto& cr = **c;
  auto as_public = cr.p256_public(as_private);
  if (!as_public) return fail(std::string(kEncryptFailed));
  auto shared = cr.p256_ecdh(as_private, ua_public);
  // The private scalar has already produced a public key above, so a failure here is put down to
  // the subscription's point.
  if (!shared) return fail(std::string(kBrokenSubKeys));
  Wiped secret{std::move(*shared)};

  auto prk_key = cr.hkdf_extract(auth_secret, secret.value);
  wipe(secret.value);
  if (!prk_key) return fail(std::string(kEncryptFailed));
  Wiped prk_key_w{std::move(*prk_key)};
  // The explicit length keeps the zero byte that ends the label: 13 letters and the zero make 14.
  // The two labels below do the same. The browser's key must come before the sender's, or the
  // derived keys differ.
  Bytes key_info = to_bytes(std::string_view("WebPush: info\0", 14));
  append(key_info, ua_public);
  append(key_info, *as_public);
  auto ikm = cr.hkdf_expand(prk_key_w.value, key_info, 32);
  if (!ikm) return fail(std::string(kEncryptFailed));
  Wiped ikm_w{std::move(*ikm)};

  auto prk = cr.hkdf_extract(salt, ikm_w.value);
  if (!prk) return fail(std::string(kEncryptFailed));
  Wiped prk_w{std::move(*prk)};
  auto cek = cr.hkdf_expand(prk_w.value, to_bytes(std::string_view("Content-Encoding: aes128gcm\0", 28)), 16);
  // Used as it is: the record number is mixed into the nonce by XOR, and the only record has
  // number 0.
  auto nonce = cr.hkdf_expand(prk_w.value, to_bytes(std::string_view("Content-Encoding: nonce\0", 24)), 12);
  if (!cek || !nonce) return fail(std::string(kEncryptFailed));
  Wiped cek_w{std::move(*cek)};

  Wiped plain{to_bytes(plaintext)};
  plain.value.push_back(0x02);  // the last record's delimiter, no padding
  auto record = cr.aes_gcm_seal(cek_w.value, *nonce, plain.value);
  if (!record) return fail(std::string(kEncryptFailed));

  // The header is 16 bytes of salt, 4 of record size, 1 of key length and 65 of key, 86 in all.
  // The size is big-endian, 00 00 10 00 for 4096.
  Bytes body(salt.begin(), salt.end());
  for (int shift : {24, 16, 8, 0}) body.push_back(static_cast<unsigned char>(kRecordSize >> shift));
  body.push_back(static_cast<unsigned char>(as_public->size()));
  append(body, *as_public);
  append(body, *record);
  return body;
}

Result<std::string> vapid_token(const P256Pair& key, std::string_view host, std::uint64_t now_secs) {
  PushJson claims{{"aud", std::string(kHttps) + std::string(host)},
                  {"exp", now_secs + kVapidLifeSecs},
                  {"sub", kVapidSubject}};
  // The signature covers this exact text, so the same string is signed and sent; writing the
  // claims out a second time could break it.
  std::string input = base64_url_nopad(to_bytes(kVapidHeader)) + "." + base64_url_nopad(to_bytes(compact(claims)));
  auto c = crypto();
  if (!c) return fail(c.error());
  auto signature = (*c)->es256_sign(key.priv, to_bytes(input));
  if (!signature) return fail(std::string(kBrokenVapid));
  return input + "." + base64_url_nopad(*signature);
}

PushOutcome send_web_push(const PushSub& sub, std::string_view vapid_private, const PushJson& payload,
                          std::string_view topic, std::uint64_t now_secs) {
  if (!check_push_endpoint(sub.endpoint)) return gone();
  std::string text = compact(payload);
  auto keys = read_sub_keys(sub);
  if (!keys) return failed(keys.error());
  // Measured on the compact JSON in bytes, so a Korean syllable counts as three.
  if (text.size() > kMaxPushPayload) return failed(std::string(kPayloadTooLong));

  auto c = crypto();
  if (!c) return failed(c.error());
  auto pair = (*c)->p256_generate();
  if (!pair) return failed(pair.error());
  Wiped scalar{std::move(pair->priv)};
  Bytes salt(16);
  platform::secure_random(salt.data(), salt.size());
  auto body = encrypt_push(text, keys->ua_public, keys->auth, scalar.value, salt);
  if (!body) return failed(body.error());

  auto auth = authorization(sub.endpoint, vapid_private, now_secs);
  if (!auth) return failed(auth.error());

  // Web Push requires a ttl: 3600 asks the service to hold an undelivered message for an hour. The
  // content coding has to match the layout that encrypt_push writes.
  platform::HttpHeaders headers = {
      {"authorization", *auth},
      {"content-encoding", "aes128gcm"},
      {"content-type", "application/octet-stream"},
      {"ttl", "3600"},
      {"urgency", "high"},
  };
  if (std::string filtered = filter_push_topic(topic); !filtered.empty()) headers.emplace_back("topic", filtered);
  platform::HttpRequest request{"POST", sub.endpoint, std::move(headers), std::string(body->begin(), body->end())};
  auto reply = platform::http_request(request, push_options());
  // No reply means there is no status to judge, so the subscription is reported as failed, not
  // gone.
  if (!reply) return failed(reply.error());
  return outcome_of_status(reply->status);
}

}  // namespace tv::remote
