/*
 * Drives the updater against a local HTTPS server, from the signed release document to the
 * replaced program file. Each test publishes a release signed with a key made on the spot, runs a
 * check, and then looks at the returned status, the server's hit counts and the emitted events. A
 * check holds the downloaded package in shared update state, and an install takes it from there,
 * so the order of the two matters. The later tests cover the signature format, the failure texts,
 * the address override and the version comparison on their own.
 */
#include "app/updater.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "app/dispatch.h"
#include "app/minisign.h"
#include "appctx/app.h"
#include "core/config.h"
#include "core/core.h"
#include "core/core_fixture.h"
#include "core/ids.h"
#include "core/journal.h"
#include "core/log.h"
#include "support/https_server.h"
#include "ui/app_context.h"
#include "platform/platform.h"

namespace tv::app {
namespace {

namespace fs = std::filesystem;

// Expected user texts, compared byte for byte with what the updater returns.
const std::string kNothingHeld = "받아 둔 업데이트가 없어요 — '업데이트 확인'을 먼저 눌러 주세요";
const std::string kBadSignature = "받은 파일의 서명이 맞지 않아 설치하지 않았어요";

std::string b64(std::string_view bytes) {
  return base64_std({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

// An Ed25519 key pair that signs in the minisign format.
class SigningKey {
 public:
  SigningKey() : pkey_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {
    // Fills the 8-byte key id with 0x11, 0x22 and so on up to 0x88. Every SigningKey has this same
    // id, so two of them differ in the key alone.
    for (std::size_t i = 0; i < id_.size(); ++i) id_[i] = static_cast<char>(0x11 * (i + 1));
  }

  // Base64 of the whole public key file, as the app holds it.
  std::string public_key() const {
    std::string raw(32, '\0');
    std::size_t size = raw.size();
    EVP_PKEY_get_raw_public_key(pkey_.get(), reinterpret_cast<unsigned char*>(raw.data()), &size);
    // The key line holds 2 + 8 + 32 = 42 bytes, which base64 turns into 56 characters. The whole
    // file is then encoded once more.
    std::string file = "untrusted comment: minisign public key 0123456789ABCDEF\n" + b64("Ed" + id_ + raw) + "\n";
    return b64(file);
  }

  // Makes a signature file in either minisign variant: "ED" signs the 64-byte BLAKE2b-512 digest
  // of the message, "Ed" signs the message itself. The file carries a second signature, over the
  // first one plus the trusted comment, so a change to the comment can be noticed too.
  std::string minisig(std::string_view message, bool prehashed = true, std::string comment = "timestamp:1") const {
    std::string signed_bytes(message);
    if (prehashed) {
      signed_bytes.assign(64, '\0');
      unsigned int n = 0;
      EVP_MD* md = EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr);
      EVP_Digest(message.data(), message.size(), reinterpret_cast<unsigned char*>(signed_bytes.data()), &n, md, nullptr);
      EVP_MD_free(md);
    }
    std::string sig = sign(signed_bytes);
    return "untrusted comment: signature from minisign secret key\n" + b64((prehashed ? "ED" : "Ed") + id_ + sig) +
           "\ntrusted comment: " + comment + "\n" + b64(sign(sig + comment)) + "\n";
  }

 private:
  std::string sign(std::string_view message) const {
    std::string out(64, '\0');
    std::size_t size = out.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The digest argument is null because Ed25519 does its own hashing; the message therefore goes
    // through the one-shot EVP_DigestSign in a single call.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey_.get());
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(out.data()), &size,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return out;
  }

  // The deleter's type is part of the pointer's type, so the constructor has to pass EVP_PKEY_free
  // along with the key.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey_;
  std::string id_ = std::string(8, '\0');
};

// The path the updater asks for when its base address ends in "/update".
constexpr const char* kDocPath = "/update/linux-x86_64.json";

// Sets up a server, an old program file and settings that point at both. The status and the held
// package live in `updates_`, which a test passes to each check and install.
class UpdaterTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The variable would override settings_.base and lead the checks away from the local server.
    // Its text is copied first, since the pointer from getenv need not survive the change.
    if (const char* url = std::getenv("TOLLVANE_UPDATE_URL")) saved_url_ = url;
    tv::platform::unset_env("TOLLVANE_UPDATE_URL");
    server_ = std::make_unique<test::HttpsServer>(dir_);
    runtime_ = std::make_unique<Runtime>(1, 2);
    core_ = std::make_unique<Core>(dir_, config_defaults(), Journal{});
    app_ = std::make_unique<App>(App{*core_, fake_.handle(), *runtime_});
    fs::create_directories(dir_ / "bin");
    exe_ = dir_ / "bin" / "tollvane";
    write(exe_, "OLD-PROGRAM");
    // Starts at 0700, so that the 0755 expected after an install is a visible change.
    fs::permissions(exe_, fs::perms::owner_all);
    settings_.base = server_->base() + "/update";
    settings_.public_key = key_.public_key();
    settings_.current_version = "0.2.16";
    settings_.exe = exe_;
    settings_.ca_file = server_->ca_file();
    // Records the path in place of a restart, which would end the test process.
    settings_.restart = [this](App&, const fs::path& exe) {
      restarted_.push_back(exe);
      return ok_status();
    };
  }
  void TearDown() override {
    // The app is built from the core and the runtime, so it goes before them.
    app_.reset();
    core_.reset();
    runtime_.reset();
    server_.reset();
    // Needed only when the variable was set before; otherwise SetUp already left things as they
    // were.
    if (saved_url_) tv::platform::set_env("TOLLVANE_UPDATE_URL", saved_url_->c_str());
    TempDirTest::TearDown();
  }

  // Publishes a release whose package signature is made over `signed_bytes`.
  void publish(const std::string& version, const std::string& package, std::optional<std::string> signed_bytes = std::nullopt,
               const std::string& notes = "fixes") {
    // A path for each version lets the tests count the downloads of one package apart from those
    // of another.
    std::string path = "/pkg-" + version;
    server_->serve(path, package);
    nlohmann::ordered_json release = {{"version", version},
                                      {"notes", notes},
                                      {"url", server_->base() + path},
                                      {"signature", key_.minisig(signed_bytes.value_or(package))}};
    std::string text = release.dump();
    // The release travels as a string inside the envelope, so the signature covers the exact bytes
    // that the updater gets, whatever their JSON layout. This signature uses the variant without a
    // digest, while the package uses the other one.
    nlohmann::ordered_json envelope = {{"release", text}, {"signature", key_.minisig(text, false)}};
    server_->serve(kDocPath, envelope.dump());
  }

  UpdateStatus check() { return check_for_update(*app_, updates_, settings_); }

  test::FakeApp fake_;
  std::unique_ptr<test::HttpsServer> server_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<Core> core_;
  std::unique_ptr<App> app_;
  SigningKey key_;
  Updates updates_;
  UpdaterSettings settings_;
  fs::path exe_;
  std::vector<fs::path> restarted_;
  std::optional<std::string> saved_url_;
};

TEST_F(UpdaterTest, ASignedNewerPackageIsDownloadedOnceAndInstalled) {
  // The spaces and the newline around the notes must come through untouched.
  publish("0.3.0", "NEW-PROGRAM", std::nullopt, "  fixes\n");
  UpdateStatus first = check();
  EXPECT_EQ(first.error, std::nullopt);
  EXPECT_TRUE(first.ready);
  EXPECT_FALSE(first.checking);
  EXPECT_EQ(first.available, "0.3.0");
  EXPECT_EQ(first.notes, "  fixes\n");
  EXPECT_EQ(first.current, "0.2.16");
  EXPECT_TRUE(first.autoUpdate);
  EXPECT_GT(first.checked, 0u);

  UpdateStatus second = check();
  EXPECT_TRUE(second.ready);
  // Both checks may fall in the same instant, so an equal time is accepted.
  EXPECT_GE(second.checked, first.checked);
  EXPECT_EQ(server_->hits(kDocPath), 2);
  EXPECT_EQ(server_->hits("/pkg-0.3.0"), 1) << "a held version is not downloaded again";
  // Two checks account for four events; the first one already tells the page that a check is under
  // way.
  ASSERT_EQ(fake_.emit_count(), 4u);
  EXPECT_EQ(fake_.emitted[0].event, "quarn://update");
  EXPECT_EQ(nlohmann::json::parse(fake_.emitted[0].payload)["checking"], true);

  ASSERT_TRUE(install_update(*app_, updates_, settings_).ok());
  EXPECT_EQ(read(exe_), "NEW-PROGRAM");
  EXPECT_EQ(fs::status(exe_).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(restarted_, std::vector<fs::path>{exe_});
  // Just the program is left in its directory, so the install cleaned up whatever it wrote next to
  // it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "bin"), fs::directory_iterator()), 1);

  // The first install used up the held package, so a second one has nothing to work with.
  auto again = install_update(*app_, updates_, settings_);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), kNothingHeld);
}

TEST_F(UpdaterTest, ATamperedPackageIsRefused) {
  // The server delivers one program while the signature belongs to the other.
  publish("0.3.0", "EVIL-PROGRAM", std::string("NEW-PROGRAM"));
  UpdateStatus status = check();
  ASSERT_TRUE(status.error.has_value());
  EXPECT_EQ(*status.error, kBadSignature);
  EXPECT_FALSE(status.ready);
  EXPECT_EQ(status.available, std::nullopt);
  // A refused package must not be held either, so an install finds nothing and the old program
  // stays.
  auto install = install_update(*app_, updates_, settings_);
  ASSERT_FALSE(install.ok());
  EXPECT_EQ(install.error(), kNothingHeld);
  EXPECT_EQ(read(exe_), "OLD-PROGRAM");
}

TEST_F(UpdaterTest, AReleaseDocumentSignedByAnotherKeyIsRefused) {
  publish("0.3.0", "NEW-PROGRAM");
  // Changed after publishing: the document is signed by key_, while the updater now expects a new
  // key.
  settings_.public_key = SigningKey().public_key();
  UpdateStatus status = check();
  ASSERT_TRUE(status.error.has_value());
  EXPECT_EQ(*status.error, kBadSignature);
  // No hit on the package shows that the document's signature is checked before anything it names
  // is downloaded.
  EXPECT_EQ(server_->hits("/pkg-0.3.0"), 0);
}

// Covers an equal version and two older ones. 0.2.9 is older than 0.2.16 because 9 < 16 as
// numbers, although plain text order would say the opposite.
TEST_F(UpdaterTest, AVersionNotNewerIsNoUpdate) {
  for (const char* version : {"0.2.16", "0.2.9", "0.1.99"}) {
    publish(version, "OLD");
    UpdateStatus status = check();
    EXPECT_EQ(status.error, std::nullopt) << version;
    EXPECT_EQ(status.available, std::nullopt) << version;
    EXPECT_FALSE(status.ready) << version;
    EXPECT_EQ(server_->hits(std::string("/pkg-") + version), 0) << version;
  }
}

TEST_F(UpdaterTest, AFailedNewerDownloadKeepsTheHeldPackage) {
  publish("0.3.0", "NEW-PROGRAM");
  ASSERT_TRUE(check().ready);
  publish("0.4.0", "NEWER-PROGRAM");
  // The document for 0.4.0 is still served, so the check gets as far as the download and fails
  // there.
  server_->remove("/pkg-0.4.0");
  UpdateStatus status = check();
  ASSERT_TRUE(status.error.has_value());
  EXPECT_EQ(*status.error, "업데이트 정보를 찾지 못했어요 — 잠시 뒤 다시 확인해 주세요");
  // The error is reported next to the earlier package, which stays held and can still be
  // installed.
  EXPECT_EQ(status.available, "0.3.0");
  EXPECT_TRUE(status.ready);
  ASSERT_TRUE(install_update(*app_, updates_, settings_).ok());
  EXPECT_EQ(read(exe_), "NEW-PROGRAM");
}

TEST_F(UpdaterTest, AFailedInstallClearsReady) {
  publish("0.3.0", "NEW-PROGRAM");
  ASSERT_TRUE(check().ready);
  // The parent directory does not exist, so the new program cannot be written there.
  settings_.exe = dir_ / "gone" / "tollvane";
  // Counted after the check, so that the difference below is the install's own event.
  std::size_t before = fake_.emit_count();
  auto install = install_update(*app_, updates_, settings_);
  ASSERT_FALSE(install.ok());
  EXPECT_TRUE(install.error().starts_with("업데이트 설치 실패 — ")) << install.error();
  UpdateStatus status = update_status_snapshot(*app_, updates_, settings_);
  // A failed install drops the ready flag but still names the version that was available.
  EXPECT_FALSE(status.ready);
  EXPECT_EQ(status.available, "0.3.0");
  EXPECT_EQ(fake_.emit_count(), before + 1);
  EXPECT_TRUE(restarted_.empty());
}

TEST_F(UpdaterTest, AStoreInstallNeverChecks) {
  publish("0.3.0", "NEW-PROGRAM");
  settings_.managed = true;
  UpdateStatus status = check();
  EXPECT_TRUE(status.managed);
  // A check time of zero means that no check was made; the untouched server and the lack of events
  // confirm it.
  EXPECT_EQ(status.checked, 0u);
  EXPECT_EQ(server_->hits(kDocPath), 0);
  EXPECT_EQ(fake_.emit_count(), 0u);
}

TEST_F(UpdaterTest, UnreachableServerIsClassifiedAsNoInternet) {
  // Nothing is expected to listen on port 1 of the local machine, so the connection fails at once
  // without real network use.
  settings_.base = "https://127.0.0.1:1/update";
  // The log directory is set around the check alone, so that other tests do not write into this
  // one's directory.
  set_app_log_dir(dir_);
  UpdateStatus status = check();
  set_app_log_dir({});
  ASSERT_TRUE(status.error.has_value());
  // The user gets the Korean words alone; the transport's own text goes to the log.
  EXPECT_EQ(*status.error, "인터넷에 닿지 않았어요 — 연결되면 다시 확인해요");
  std::string log = read(dir_ / "app.log");
  EXPECT_NE(log.find("update check: "), std::string::npos) << log;
}

// The dispatcher gets just the app, not the fixture's `updates_`, so this also covers how the
// command finds its update state. The failure comes back as an answer with ok unset and the user
// text in it.
TEST_F(UpdaterTest, InstallCommandWithNothingHeldAnswersTheText) {
  std::promise<Answer> answered;
  CommandCall call{"update_install", nlohmann::ordered_json::object(), false,
                   [&](Answer a) { answered.set_value(std::move(a)); }};
  ASSERT_TRUE(dispatch_command(*app_, std::move(call)));
  Answer a = answered.get_future().get();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, kNothingHeld);
}

TEST(Minisign, VerifiesBothVariantsAndRefusesChanges) {
  SigningKey key;
  auto parsed = parse_minisign_key(key.public_key());
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  for (bool prehashed : {true, false}) {
    std::string sig = key.minisig("package bytes", prehashed);
    EXPECT_TRUE(verify_minisign(*parsed, "package bytes", sig).ok());
    auto wrong = verify_minisign(*parsed, "package bytez", sig);
    ASSERT_FALSE(wrong.ok());
    EXPECT_NE(wrong.error().find("signature"), std::string::npos);

    // Changes only the trusted comment, at equal length. The package signature still matches, so
    // the refusal has to come from the second signature.
    std::string changed_comment = sig;
    changed_comment.replace(changed_comment.find("timestamp:1"), 11, "timestamp:2");
    EXPECT_FALSE(verify_minisign(*parsed, "package bytes", changed_comment).ok());
  }
  auto other = parse_minisign_key(SigningKey().public_key());
  ASSERT_TRUE(other.ok());
  // With equal ids the signature cannot be turned down for naming another key; the check of the
  // key itself has to fail.
  other->id = parsed->id;
  EXPECT_FALSE(verify_minisign(*other, "package bytes", key.minisig("package bytes")).ok());
  EXPECT_FALSE(verify_minisign(*parsed, "package bytes", "not a signature").ok());
}

TEST(Minisign, TheBuiltInKeyHasTheKeyFileForm) {
  // The length follows from the form: a 56-byte comment line, 56 characters of key and a newline
  // make 113 bytes, and base64 turns those into 38 groups of 4, which is 152.
  EXPECT_EQ(ui::kUpdatePublicKey.size(), 152u);
  EXPECT_TRUE(parse_minisign_key(std::string(ui::kUpdatePublicKey)).ok());
}

// The cases show that letter case does not matter ("Timed Out") and that a text with no known
// word, such as "HTTP 500", gets the general message.
TEST(UpdateFailure, ClassifiesByTheWordsOfTheText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"dns: Could not resolve host", "인터넷에 닿지 않았어요 — 연결되면 다시 확인해요"},
      {"Operation Timed Out", "인터넷에 닿지 않았어요 — 연결되면 다시 확인해요"},
      {"package signature: does not match", "받은 파일의 서명이 맞지 않아 설치하지 않았어요"},
      {"404 not found", "업데이트 정보를 찾지 못했어요 — 잠시 뒤 다시 확인해 주세요"},
      {"HTTP 500", "업데이트를 확인하지 못했어요"},
  };
  // Only the Korean words reach the user: the raw text stays out of it.
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(classify_update_failure(text), message);
  }
}

TEST(UpdateEndpoint, OnlyAnHttpsOverrideIsTaken) {
  const char* saved = std::getenv("TOLLVANE_UPDATE_URL");
  // Copied before the first set_env, which may invalidate the pointer.
  std::optional<std::string> keep = saved ? std::optional<std::string>(saved) : std::nullopt;
  const std::string built = "https://u.example/update/linux-x86_64.json";
  // Plain http, an upper-case scheme and a cut-off prefix are all ignored, and the address built
  // from the base is used.
  for (const char* value : {"http://u.test/a.json", "HTTPS://u.test/a.json", "https:/"}) {
    tv::platform::set_env("TOLLVANE_UPDATE_URL", value);
    EXPECT_EQ(update_endpoint("https://u.example/update"), built) << value;
  }
  tv::platform::set_env("TOLLVANE_UPDATE_URL", "https://u.test/releases/latest.json");
  // An accepted override is the full address: no file name is added to it.
  EXPECT_EQ(update_endpoint("https://u.example/update"), "https://u.test/releases/latest.json");
  // Puts the variable back as it was, or removes it if it was not set. The casts give both
  // branches the same type.
  keep ? (void)tv::platform::set_env("TOLLVANE_UPDATE_URL", keep->c_str()) : (void)tv::platform::unset_env("TOLLVANE_UPDATE_URL");
}

// Parts are compared as numbers from left to right, so 0.10.0 is newer than 0.9.9. An extra zero
// part makes no difference, and a text with a suffix or no digits does not count as newer.
TEST(UpdateVersion, ComparesDottedNumbers) {
  EXPECT_TRUE(is_newer_version("0.2.17", "0.2.16"));
  EXPECT_TRUE(is_newer_version("0.10.0", "0.9.9"));
  EXPECT_TRUE(is_newer_version("1", "0.99.99"));
  EXPECT_FALSE(is_newer_version("0.2.16", "0.2.16"));
  EXPECT_FALSE(is_newer_version("0.2.16.0", "0.2.16"));
  EXPECT_FALSE(is_newer_version("0.3.0-beta", "0.2.16"));
  EXPECT_FALSE(is_newer_version("", "0.2.16"));
}

}  // namespace
}  // namespace tv::app
