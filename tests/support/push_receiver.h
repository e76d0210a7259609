/*
 * Takes TLS connections one at a time on its own thread, reads one request from each, checks and
 * decrypts it, and stores the result before replying, so a sender that has its answer can count on
 * the push being recorded. A failed check adds a line to the push's problems and does not change
 * the reply, whose status comes from set_status alone. A path must be subscribed before it is
 * pushed to, because decryption needs that subscription's key and secret. The test's calls and the
 * thread share subscriptions, statuses and received pushes under one mutex.
 */
#pragma once
// A local Web Push service for tests: HTTPS on a loopback port under a test authority made at
// start, whose certificate names the push hosts the sender allows, so that the sender reaches it
// through the HTTP layer's connect-to mapping with its endpoint check unchanged. It keeps one
// browser subscription per path (its own P-256 key and auth secret), checks every push the way
// a push service and a browser would (the six headers and their order, the topic's form, the
// VAPID token and its signature, the body's layout) and decrypts the body with OpenSSL on its
// own. Each path answers 201 unless the test sets another status or a dropped connection.
#include <netinet/in.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "remote/webpush.h"

namespace tv::test {

namespace fs = std::filesystem;

// What one push carried, as the receiver saw and decrypted it.
struct ReceivedPush {
  std::string path;
  std::string host;                                        // the request's Host header
  std::vector<std::pair<std::string, std::string>> headers;  // names in small letters, in order
  std::string body;                                        // the raw request body
  std::vector<std::string> problems;                       // every check that failed; empty when all held
  std::string plaintext;                                   // the decrypted record without its delimiter
  std::optional<std::string> topic;
  std::uint64_t exp = 0;                                   // the token's `exp`
  std::string claims;                                      // the token's claims text

  // Compares names exactly, so callers pass small letters, the form answer() stores. The first of
  // a repeated header is returned.
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return std::nullopt;
  }
};

class PushReceiver {
 public:
  // Hosts its certificate names and the sender is mapped to; one of every kind of entry.
  static std::vector<std::string> hosts() {
    // The certificate's names and the sender's mapping are both built from this list, so a host
    // added here is covered on both sides.
    return {"fcm.googleapis.com", "updates.push.services.mozilla.com", "web.push.apple.com",
            "wns2-db5p.notify.windows.com"};
  }

  explicit PushReceiver(const fs::path& dir) : ca_file_(dir / "push-ca.pem") {
    ::signal(SIGPIPE, SIG_IGN);  // a client that gives up mid-handshake must not end the tests
    // Must come before the thread starts, since serve() builds each connection from ctx_.
    make_certificates();
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the kernel picks a free one; route() hands it on.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { accept_loop(); });
  }

  // The join comes before the context and keys are freed, because the thread uses them to serve
  // and decrypt until it ends.
  ~PushReceiver() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
    SSL_CTX_free(ctx_);
    for (auto& [path, sub] : subs_) EVP_PKEY_free(sub.key);
  }

  PushReceiver(const PushReceiver&) = delete;
  PushReceiver& operator=(const PushReceiver&) = delete;

  // The mapping the sender uses to reach this receiver.
  remote::PushTestRoute route() const {
    remote::PushTestRoute route;
    // 443 is the port implied by the https endpoints that subscribe() returns; it is mapped to the
    // port really bound.
    for (const std::string& host : hosts()) route.connect_to.push_back({host, 443, port_});
    route.ca_file = ca_file_;
    return route;
  }

  // A fresh browser subscription at https://{host}/{path} ("/" and a name, e.g. "/a").
  remote::PushSub subscribe(const std::string& path, const std::string& host = "fcm.googleapis.com") {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    // An uncompressed P-256 point: one format byte and two coordinates of 32 bytes, 65 in all.
    unsigned char point[65];
    std::size_t point_len = 0;
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &point_len);
    remote::Bytes auth(16);
    RAND_bytes(auth.data(), 16);
    std::lock_guard lock(mutex_);
    // The map takes over the key, which the destructor frees.
    subs_[path] = Sub{key, auth};
    return {"https://" + host + path, base64_url_nopad(remote::Bytes(point, point + point_len)), base64_url_nopad(auth)};
  }

  // 201 by default; 0 drops the connection without an answer.
  void set_status(const std::string& path, int status) {
    std::lock_guard lock(mutex_);
    statuses_[path] = status;
  }

  // Returns a copy, as the thread may append while the test looks at it.
  std::vector<ReceivedPush> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return received_.size();
  }

  // The subscription's private scalar and auth secret, for a second decryption elsewhere.
  std::pair<remote::Bytes, remote::Bytes> secrets(const std::string& path) {
    std::lock_guard lock(mutex_);
    // Throws std::out_of_range for a path that was not subscribed.
    const Sub& sub = subs_.at(path);
    // Left null so that OpenSSL allocates the number, which is then ours to free.
    BIGNUM* d = nullptr;
    EVP_PKEY_get_bn_param(sub.key, OSSL_PKEY_PARAM_PRIV_KEY, &d);
    remote::Bytes scalar(32);
    // Pads with zeros on the left, so a scalar with leading zero bytes still fills all 32.
    BN_bn2binpad(d, scalar.data(), 32);
    BN_free(d);
    return {scalar, sub.auth};
  }

  const fs::path& ca_file() const { return ca_file_; }

 private:
  struct Sub {
    EVP_PKEY* key = nullptr;
    remote::Bytes auth;
  };

  static std::string base64_url_nopad(const remote::Bytes& bytes) {
    // EncodeBlock writes four characters for three bytes and a final zero, hence the + 1. A
    // 65-byte key takes 4 * 22 = 88 characters and loses one '=' to end at 87; a 16-byte secret
    // goes from 24 to 22.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    out.erase(out.find_last_not_of('=') + 1);
    std::replace(out.begin(), out.end(), '+', '-');
    std::replace(out.begin(), out.end(), '/', '_');
    return out;
  }

  static std::optional<remote::Bytes> base64_url_decode(std::string text) {
    // The standard alphabet and padding are refused, so a sender that uses plain base64 shows up
    // as a problem.
    if (text.find_first_of("+/=") != std::string::npos) return std::nullopt;
    std::replace(text.begin(), text.end(), '-', '+');
    std::replace(text.begin(), text.end(), '_', '/');
    // 87 characters leave a remainder of 3 and need one '='; 86 leave 2 and need two. A remainder
    // of 1 cannot come from whole bytes; it would need three and is refused.
    std::size_t pad = (4 - text.size() % 4) % 4;
    if (pad == 3) return std::nullopt;
    text.append(pad, '=');
    remote::Bytes out(text.size() / 4 * 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // DecodeBlock counts the padding as zero bytes: 88 characters give 66, less one for the '='
    // gives the 65 of a key.
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
  }

  // Leaves issuer, extensions and signature to the caller. The signature covers the rest, so
  // X509_sign must come last. The two certificates here have the same issuer and therefore take
  // different serials.
  static X509* new_cert(EVP_PKEY* key, const char* cn, int serial) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    return cert;
  }

  // The context names issuer and subject for extensions that refer to them. X509_add_ext stores a
  // copy, so ours is freed.
  static void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }

  // A test authority and a server certificate it signs for the push hosts.
  void make_certificates() {
    EVP_PKEY* ca_key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* ca = new_cert(ca_key, "push test authority", 1);
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    // Marks the certificate as an authority; a client would otherwise refuse the server
    // certificate it signs.
    add_ext(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    X509_sign(ca, ca_key, EVP_sha256());

    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* cert = new_cert(key, "push test service", 2);
    X509_set_issuer_name(cert, X509_get_subject_name(ca));
    std::string names;
    // Builds the comma-separated form OpenSSL reads,
    // "DNS:fcm.googleapis.com,DNS:updates.push.services.mozilla.com" and so on. Clients match the
    // host they asked for against these names.
    for (const std::string& host : hosts()) names += (names.empty() ? "DNS:" : ",DNS:") + host;
    add_ext(cert, ca, NID_subject_alt_name, names);
    add_ext(cert, ca, NID_basic_constraints, "critical,CA:FALSE");
    X509_sign(cert, ca_key, EVP_sha256());

    // The authority alone is written out: the client trusts it, and gets the server's own
    // certificate in the handshake.
    BIO* out = BIO_new_file(ca_file_.c_str(), "w");
    PEM_write_bio_X509(out, ca);
    BIO_free(out);
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert);
    SSL_CTX_use_PrivateKey(ctx_, key);
    // The context keeps its own references to the server's certificate and key; the authority is
    // not needed once it has signed.
    X509_free(cert);
    X509_free(ca);
    EVP_PKEY_free(key);
    EVP_PKEY_free(ca_key);
  }

  void accept_loop() {
    while (!stopping_) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      serve(fd);
      ::close(fd);
    }
  }

  // False on a closed connection as well as on an error, which ends the reading loops of serve()
  // and answer().
  static bool read_more(SSL* ssl, std::string& into) {
    char buf[4096];
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return false;
    into.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  static std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  void serve(int fd) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::string data;
      // May read past the blank line; what follows it is the start of the body, and answer() picks
      // it up from `data`.
      while (data.find("\r\n\r\n") == std::string::npos && read_more(ssl, data)) {
      }
      std::size_t head_end = data.find("\r\n\r\n");
      // A connection that ends before the headers are complete leaves no entry in the received
      // pushes.
      if (head_end != std::string::npos) answer(ssl, data, head_end);
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
  }

  void answer(SSL* ssl, std::string& data, std::size_t head_end) {
    ReceivedPush push;
    std::string head = data.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    std::size_t sp1 = request_line.find(' ');
    std::string method = request_line.substr(0, sp1);
    // In "POST /a HTTP/1.1" the spaces are at 4 and 7, so 7 - 4 - 1 = 2 characters give "/a".
    push.path = request_line.substr(sp1 + 1, request_line.find(' ', sp1 + 1) - sp1 - 1);
    std::size_t length = 0;
    // `pos` stands on the line break before the header to read, hence the + 2. The head was cut
    // before the blank line, so the search after the last header finds nothing and the loop ends.
    for (std::size_t pos = line_end; pos != std::string::npos && pos < head.size();) {
      std::size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      pos = next;
      std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = lower(line.substr(0, colon));
      std::string value = line.substr(line.find_first_not_of(' ', colon + 1));
      if (name == "content-length") length = std::stoul(value);
      if (name == "host") push.host = lower(value);
      push.headers.emplace_back(name, value);
    }
    // A client that sends this header may hold its body back until the interim answer arrives.
    if (push.header("expect") == "100-continue") {
      const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
      SSL_write(ssl, go_on.data(), static_cast<int>(go_on.size()));
    }
    push.body = data.substr(head_end + 4);
    // Ends at the announced length or when the client stops sending, so a body cut short still
    // goes through the checks and fails there.
    while (push.body.size() < length && read_more(ssl, push.body)) {
    }
    if (method != "POST") push.problems.push_back("method " + method);

    int status = 201;
    {
      // check() reads the subscriptions, so it runs under this lock, and the push is stored before
      // a reply can go out.
      std::lock_guard lock(mutex_);
      if (auto it = statuses_.find(push.path); it != statuses_.end()) status = it->second;
      check(push);
      received_.push_back(push);
    }
    // The push is already recorded here, so a test can see it although the sender got no answer.
    if (status == 0) return;  // dropped without an answer
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " Push\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
  }

  // ---- The checks of a push service and a browser ----

  void check(ReceivedPush& push) {
    check_headers(push);
    check_token(push);
    // Looked up after the header and token checks, so a push to an unknown path still has those
    // results.
    auto sub = subs_.find(push.path);
    if (sub == subs_.end()) {
      push.problems.push_back("no subscription at " + push.path);
      return;
    }
    decrypt(push, sub->second);
  }

  static void check_headers(ReceivedPush& push) {
    const std::vector<std::pair<std::string, std::string>> fixed = {
        {"content-encoding", "aes128gcm"},
        {"content-type", "application/octet-stream"},
        {"ttl", "3600"},
        {"urgency", "high"},
    };
    for (const auto& [name, value] : fixed) {
      auto got = push.header(name);
      // A missing header is unequal to the expected value too, and is reported as "(none)".
      if (got != value) push.problems.push_back(name + ": " + got.value_or("(none)"));
    }
    push.topic = push.header("topic");
    if (push.topic) {
      // One to 32 characters of the URL-safe base64 alphabet, the form Web Push allows for a
      // topic.
      bool form = !push.topic->empty() && push.topic->size() <= 32 &&
                  std::all_of(push.topic->begin(), push.topic->end(), [](char c) {
                    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
                  });
      if (!form) push.problems.push_back("topic: " + *push.topic);
    }
    // Ours in the order the sender writes them.
    std::vector<std::string> order = {"authorization", "content-encoding", "content-type", "ttl", "urgency", "topic"};
    std::vector<std::string> seen;
    // Keeps just the names in `order`, so others, such as Host, may stand anywhere. A known header
    // sent twice makes `seen` longer and is reported as wrong order.
    for (const auto& [name, value] : push.headers) {
      if (std::find(order.begin(), order.end(), name) != order.end()) seen.push_back(name);
    }
    // "topic" is the last name in the list, so this drops exactly that one when the push had none.
    if (!push.topic) order.pop_back();
    if (seen != order) push.problems.push_back("header order");
  }

  // Builds a public key from the raw point; null when OpenSSL does not accept the bytes. The
  // caller frees the key.
  static EVP_PKEY* p256_public(const remote::Bytes& point) {
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata_init(ctx) != 1 || EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) key = nullptr;
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return key;
  }

  // A token carries the signature as two 32-byte numbers side by side, while OpenSSL verifies the
  // DER form, so the pair is rebuilt and encoded first.
  static bool es256_verify(const remote::Bytes& point, const std::string& input, const remote::Bytes& sig) {
    if (sig.size() != 64) return false;
    EVP_PKEY* key = p256_public(point);
    if (key == nullptr) return false;
    ECDSA_SIG* ecdsa = ECDSA_SIG_new();
    // The signature object takes over both numbers, so freeing it frees them.
    ECDSA_SIG_set0(ecdsa, BN_bin2bn(sig.data(), 32, nullptr), BN_bin2bn(sig.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    int der_len = i2d_ECDSA_SIG(ecdsa, &der);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestVerify(md, der, static_cast<std::size_t>(der_len),
                               reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    EVP_MD_CTX_free(md);
    OPENSSL_free(der);
    ECDSA_SIG_free(ecdsa);
    EVP_PKEY_free(key);
    return ok;
  }

  static void check_token(ReceivedPush& push) {
    auto auth = push.header("authorization");
    const std::string prefix = "vapid t=";
    std::size_t k_at = auth ? auth->find(", k=") : std::string::npos;
    if (!auth || !auth->starts_with(prefix) || k_at == std::string::npos) {
      push.problems.push_back("authorization: " + auth.value_or("(none)"));
      return;
    }
    std::string token = auth->substr(prefix.size(), k_at - prefix.size());
    // The 4 skips ", k=", leaving the sender's public key.
    auto k = base64_url_decode(auth->substr(k_at + 4));
    std::size_t dot1 = token.find('.');
    // With no first dot, npos + 1 wraps to 0 and this search finds nothing either, so testing dot2
    // below covers both.
    std::size_t dot2 = token.find('.', dot1 + 1);
    // 87 is the length of a 65-byte key in unpadded base64, and 0x04 marks an uncompressed point.
    if (!k || k->size() != 65 || (*k)[0] != 0x04 || auth->size() - k_at - 4 != 87 || dot2 == std::string::npos) {
      push.problems.push_back("authorization form");
      return;
    }
    auto header = base64_url_decode(token.substr(0, dot1));
    auto claims = base64_url_decode(token.substr(dot1 + 1, dot2 - dot1 - 1));
    auto sig = base64_url_decode(token.substr(dot2 + 1));
    // Compared as text, so the order of the keys and any added blank count.
    if (!header || std::string(header->begin(), header->end()) != R"({"typ":"JWT","alg":"ES256"})") {
      push.problems.push_back("token header");
    }
    if (!claims || !sig) {
      push.problems.push_back("token parts");
      return;
    }
    push.claims.assign(claims->begin(), claims->end());
    check_claims(push);
    // The signature covers the encoded header and claims with the dot between them, that is the
    // token up to the second dot.
    if (!es256_verify(*k, token.substr(0, dot2), *sig)) push.problems.push_back("token signature");
  }

  static void check_claims(ReceivedPush& push) {
    // Keeps the keys in their written order. Text that does not parse is not an object, so `keys`
    // stays empty and the form check fails.
    auto claims = nlohmann::ordered_json::parse(push.claims, nullptr, false);
    std::vector<std::string> keys;
    if (claims.is_object()) {
      for (const auto& item : claims.items()) keys.push_back(item.key());
    }
    // Writing the claims out again must give the same text, which catches blanks and unusual
    // escapes. The return also makes sure that the three fields read below exist.
    if (keys != std::vector<std::string>{"aud", "exp", "sub"} || claims.dump() != push.claims) {
      push.problems.push_back("claims form: " + push.claims);
      return;
    }
    if (claims["aud"] != "https://" + push.host) push.problems.push_back("aud " + claims["aud"].dump());
    // Only the type is judged here; the value is left in push.exp for the test.
    if (!claims["exp"].is_number_unsigned()) push.problems.push_back("exp");
    else push.exp = claims["exp"].get<std::uint64_t>();
    if (!claims["sub"].is_string() || !claims["sub"].get<std::string>().starts_with("https://")) {
      push.problems.push_back("sub");
    }
  }

  // HKDF's extract step is this same HMAC with the salt as key; decrypt() calls it that way twice.
  static remote::Bytes hmac(const remote::Bytes& key, const remote::Bytes& data) {
    remote::Bytes out(32);
    unsigned int len = 32;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &len);
    return out;
  }

  // HKDF-Expand for at most one block, which is all the content coding needs.
  static remote::Bytes expand(const remote::Bytes& prk, std::string_view info, std::size_t length) {
    remote::Bytes input(info.begin(), info.end());
    // The counter of HKDF's first block. One block is 32 bytes, so `length` must not exceed that.
    input.push_back(0x01);
    remote::Bytes out = hmac(prk, input);
    out.resize(length);
    return out;
  }

  // Reverses the sender's encryption: a shared secret from the two keys, mixed with the auth
  // secret and then the salt, yields the content key and nonce that open the single record. The
  // first step that fails is noted and ends the work, leaving the plaintext empty.
  static void decrypt(ReceivedPush& push, const Sub& sub) {
    const auto* body = reinterpret_cast<const unsigned char*>(push.body.data());
    // The header is 16 bytes of salt, 4 of record size, 1 of key length and a 65-byte key, 86 in
    // all; a record needs at least a delimiter and a 16-byte tag, 17. The five bytes compared are
    // the record size 4096 and the length 65.
    if (push.body.size() < 86 + 17 || push.body.compare(16, 5, std::string("\x00\x00\x10\x00\x41", 5)) != 0) {
      push.problems.push_back("body layout");
      return;
    }
    remote::Bytes salt(body, body + 16);
    remote::Bytes as_public(body + 21, body + 86);
    EVP_PKEY* peer = p256_public(as_public);
    if (peer == nullptr) {
      push.problems.push_back("key id is not a point");
      return;
    }
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(sub.key, nullptr);
    remote::Bytes secret(32);
    std::size_t secret_len = secret.size();
    bool derived = EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
                   EVP_PKEY_derive(ctx, secret.data(), &secret_len) == 1;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peer);
    if (!derived) {
      push.problems.push_back("ecdh");
      return;
    }
    unsigned char ua_public[65];
    std::size_t ua_len = 0;
    EVP_PKEY_get_octet_string_param(sub.key, OSSL_PKEY_PARAM_PUB_KEY, ua_public, sizeof ua_public, &ua_len);
    // The explicit length keeps the zero byte that ends the label and is part of the input; 13
    // characters and the zero make 14. The labels below do the same.
    std::string key_info("WebPush: info\0", 14);
    // The browser's key goes first and the sender's second; the other order would derive a
    // different key.
    key_info.append(reinterpret_cast<const char*>(ua_public), ua_len);
    key_info.append(reinterpret_cast<const char*>(as_public.data()), as_public.size());
    remote::Bytes ikm = expand(hmac(sub.auth, secret), key_info, 32);
    remote::Bytes prk = hmac(salt, ikm);
    remote::Bytes cek = expand(prk, std::string_view("Content-Encoding: aes128gcm\0", 28), 16);
    // Used as it stands, because the first record has sequence number 0 and there is just one.
    remote::Bytes nonce = expand(prk, std::string_view("Content-Encoding: nonce\0", 24), 12);

    // The smallest body let through, 103 bytes, leaves 103 - 86 - 16 = 1, the delimiter of an
    // empty message.
    std::size_t cipher_len = push.body.size() - 86 - 16;
    std::string plain(cipher_len, '\0');
    EVP_CIPHER_CTX* aes = EVP_CIPHER_CTX_new();
    int n = 0;
    int tail = 0;
    // The tag is handed over before the final call, which is the one that compares it. Until that
    // succeeds, the text in `plain` is unproven.
    bool opened = EVP_DecryptInit_ex(aes, EVP_aes_128_gcm(), nullptr, cek.data(), nonce.data()) == 1 &&
                  EVP_DecryptUpdate(aes, reinterpret_cast<unsigned char*>(plain.data()), &n, body + 86,
                                    static_cast<int>(cipher_len)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(aes, EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char*>(body + 86 + cipher_len)) == 1 &&
                  EVP_DecryptFinal_ex(aes, reinterpret_cast<unsigned char*>(plain.data()) + n, &tail) == 1;
    EVP_CIPHER_CTX_free(aes);
    if (!opened) {
      push.problems.push_back("record does not open");
      return;
    }
    // 0x02 marks the last record. Padding would follow it, so a padded record ends in another byte
    // and is reported here.
    if (plain.empty() || plain.back() != '\x02') {
      push.problems.push_back("record delimiter");
      return;
    }
    // Noted as a problem, but the plaintext is still kept for the test.
    if (push.body.size() > 4096) push.problems.push_back("body larger than a push service must take");
    plain.pop_back();
    push.plaintext = plain;
  }

  fs::path ca_file_;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  // Guards the three containers below. The context, port and file path are set before the thread
  // starts and are read without it.
  std::mutex mutex_;
  std::map<std::string, Sub> subs_;
  std::map<std::string, int> statuses_;
  std::vector<ReceivedPush> received_;
};

}  // namespace tv::test
