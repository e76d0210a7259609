/*
 * Finds, downloads and installs new versions of the program. A check claims the checking flag,
 * fetches a signed release document, compares versions, downloads the package, checks its
 * signature and keeps the bytes in memory; the outcome then becomes the status sent out as an
 * event. Installing is a separate call that takes the held package, checks it again, replaces the
 * program file and restarts. Status and held package have separate locks, and neither is kept
 * during a download or a signature check. A timer repeats the check while the setting allows it.
 */
#include "app/updater.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "app/minisign.h"
#include "appctx/app.h"
#include "core/adventurer.h"
#include "core/events.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/optional_json.h"
#include "core/sign.h"
#include "platform/https.h"
#include "platform/launch.h"
#include "platform/platform.h"
#include "platform/text_format.h"
#include "shell/shell.h"
#include "ui/app_context.h"

namespace tv::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr std::string_view kTarget = "linux";
constexpr std::string_view kArch = "x86_64";
// Sizes in bytes: 1 MiB for the document and 512 MiB for the package, which is held in memory as a
// whole.
constexpr std::size_t kDocumentCap = std::size_t{1} << 20;
constexpr std::size_t kPackageCap = std::size_t{512} << 20;
constexpr long kDocumentSecs = 60;
constexpr long kPackageSecs = 1800;
constexpr std::size_t kFailureChars = 120;
constexpr auto kFirstCheck = std::chrono::seconds(20);
constexpr auto kCheckEvery = std::chrono::hours(6);
constexpr const char* kNothingHeld = "받아 둔 업데이트가 없어요 — '업데이트 확인'을 먼저 눌러 주세요";

// ---- versions and failure texts ----

std::optional<std::vector<unsigned long>> version_parts(std::string_view text) {
  std::vector<unsigned long> parts;
  while (true) {
    std::size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    // Nine digits at most keep std::stoul in range even where unsigned long has 32 bits. "1.2.0"
    // gives 1, 2, 0, while "v1.2", "1..2" and "1." give nothing.
    if (part.empty() || part.size() > 9 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    parts.push_back(std::stoul(std::string(part)));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

// ---- the release document ----

platform::HttpsOptions https_options(const UpdaterSettings& settings, std::size_t cap, long secs) {
  return {fill("Tollvane/{}", settings.current_version), settings.ca_file, cap, secs};
}

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  // Belongs to the package bytes; the signature over the release text is used up in read_release.
  std::string signature;
};

std::optional<std::string> text_member(const json& object, const char* key) {
  auto it = object.find(key);
  // A member of another type counts as missing, so a number given as version ends in the
  // missing-member error.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<Release> read_release(std::string_view document, const MinisignKey& key) {
  try {
    json envelope = json::parse(document);
    auto release_text = envelope.is_object() ? text_member(envelope, "release") : std::nullopt;
    auto release_sig = envelope.is_object() ? text_member(envelope, "signature") : std::nullopt;
    if (!release_text || !release_sig) return fail("release document: no signed release");
    // The release travels as a string inside the envelope because the signature covers its exact
    // bytes; parsing and writing it out again could change them. It is checked before the inner
    // parse, so version, url and package signature are all taken from signed text.
    if (Status signed_ok = verify_minisign(key, *release_text, *release_sig); !signed_ok) {
      return fail("release document " + signed_ok.error());
    }
    json release = json::parse(*release_text);
    if (!release.is_object()) return fail("release document: not an object");
    auto version = text_member(release, "version");
    auto url = text_member(release, "url");
    auto signature = text_member(release, "signature");
    if (!version || !url || !signature) return fail("release document: version, url or signature missing");
    auto notes = text_member(release, "notes");
    // Blank notes become absent, so they reach the status as no notes rather than as empty text.
    if (notes && trim_white_space(*notes).empty()) notes.reset();
    return Release{*version, notes, *url, *signature};
  } catch (const json::exception& e) {
    return fail(std::string("release document: ") + e.what());
  }
}

struct NoUpdate {};
struct Found {
  std::string version;
  std::optional<std::string> notes;
};
struct Failed {
  std::string text;
};
using Outcome = std::variant<NoUpdate, Found, Failed>;

bool holds_version(Updates& updates, const std::string& version) {
  // The lock covers only this comparison; the held package may be taken by an install right after.
  auto held = updates.held.lock();
  return held->has_value() && (*held)->version == version;
}

Outcome fetch_update(Updates& updates, const UpdaterSettings& settings) {
  auto key = parse_minisign_key(settings.public_key);
  if (!key) return Failed{key.error()};
  auto document = platform::https_get(update_endpoint(settings.base), https_options(settings, kDocumentCap, kDocumentSecs));
  if (!document) return Failed{document.error()};
  auto release = read_release(*document, *key);
  if (!release) return Failed{release.error()};
  // False also stands for a version that cannot be read. The second test tells the cases apart, so
  // a malformed version is reported as a failure and not as being up to date.
  if (!is_newer_version(release->version, settings.current_version)) {
    if (!version_parts(release->version)) return Failed{"release document: bad version " + release->version};
    return NoUpdate{};
  }
  Found found{release->version, release->notes};
  // Without this, each periodic check would download the same package again for as long as it
  // waits to be installed.
  if (holds_version(updates, release->version)) return found;
  auto package = platform::https_get(release->url, https_options(settings, kPackageCap, kPackageSecs));
  if (!package) return Failed{package.error()};
  // Runs before the package is stored, so held contains only bytes that matched the signature from
  // the release document. A failure leaves an earlier held package in place.
  if (Status checked = verify_minisign(*key, *package, release->signature); !checked) {
    return Failed{"package " + checked.error()};
  }
  *updates.held.lock() = HeldUpdate{release->version, release->signature, std::move(*package)};
  return found;
}

// Marks the check as running; false when none may start (a store install, or one runs).
bool begin_check(Updates& updates, const UpdaterSettings& settings) {
  auto status = updates.status.lock();
  status->current = settings.current_version;
  status->managed = settings.managed;
  // Test and set happen under one lock, so of two checks started together just one proceeds. A
  // refused check still refreshes current and managed.
  if (status->managed || status->checking) return false;
  status->checking = true;
  status->error.reset();
  return true;
}

void finish_check(Updates& updates, const Outcome& outcome) {
  auto status = updates.status.lock();
  status->checking = false;
  status->checked = platform::now_ms();
  if (const auto* found = std::get_if<Found>(&outcome)) {
    status->available = found->version;
    status->notes = found->notes;
    status->ready = true;
  } else if (std::holds_alternative<NoUpdate>(outcome)) {
    // A package from an earlier check may still be waiting, so its version stays on display while
    // ready is set. A failed check likewise leaves available and ready alone.
    if (!status->ready) status->available.reset();
  } else {
    // The user reads the Korean words; the transport's own text goes only to the log.
    const std::string& text = std::get<Failed>(outcome).text;
    log_failure("update check", first_chars(text, kFailureChars));
    status->error = classify_update_failure(text);
  }
}

Status write_package(const HeldUpdate& held, const UpdaterSettings& settings) {
  auto key = parse_minisign_key(settings.public_key);
  if (!key) return fail(key.error());
  // Repeats the check of fetch_update on the held bytes before the program file is touched; on
  // failure the installed program stays as it is.
  if (Status checked = verify_minisign(*key, held.bytes, held.signature); !checked) return checked;
  if (settings.exe.empty()) return fail("실행 중인 프로그램의 경로를 알 수 없어요");
  std::string tmp_name = ".";
  tmp_name += settings.exe.filename().string();
  tmp_name += ".update-";
  tmp_name += random_code();
  // Lies beside the program so that a rename onto it stays within one file system. A program named
  // app gets ".app.update-" plus a random code, which keeps attempts apart.
  fs::path tmp = settings.exe.parent_path() / tmp_name;
  Status written = platform::write_file_atomic(settings.exe, tmp, held.bytes, 0755);
  // The result of the clean-up is dropped on purpose: the caller needs the error of the write.
  if (!written) (void)platform::remove_file(tmp);
  return written;
}

// The new program starts once this process has ended, so it finds the single-instance lock
// free instead of answering as a second start.
Status restart_app(App& app, const fs::path& exe) {
  if (Status prepared = platform::spawn_after_exit(exe, {}); !prepared) return prepared;
  // Ends the loop directly, without the question that request_quit may ask.
  if (app.shell != nullptr) app.shell->quit(0);
  return ok_status();
}

}  // namespace

json update_status_json(const UpdateStatus& s) {
  json out = json::object();
  out["current"] = s.current;
  out["available"] = optional_json(s.available);
  out["notes"] = optional_json(s.notes);
  out["ready"] = s.ready;
  out["checking"] = s.checking;
  out["error"] = optional_json(s.error);
  out["managed"] = s.managed;
  out["auto"] = s.autoUpdate;
  out["checked"] = s.checked;
  return out;
}

Updates& app_updates(App& app) {
  return app.states->get<Updates>([] { return std::make_unique<Updates>(); });
}

UpdaterSettings product_updater_settings() {
  UpdaterSettings s;
  s.base = std::string(ui::kUpdateBase);
  s.public_key = std::string(ui::kUpdatePublicKey);
  s.current_version = std::string(ui::kVersion);
  if (auto exe = app_exe_path()) {
    // When the path is unknown, exe stays empty and managed keeps its default; checks can still
    // run, but write_package refuses to install.
    s.exe = *exe;
    s.managed = is_windowsapps_path(*exe);
  }
  s.restart = restart_app;
  return s;
}

std::string update_endpoint(std::string_view base) {
  if (auto url = platform::env("TOLLVANE_UPDATE_URL"); url && url->starts_with("https://") && valid_utf8(*url) == *url) {
    return *url;
  }
  return fill("{}/{}-{}.json", base, kTarget, kArch);
}

std::string classify_update_failure(std::string_view text) {
  std::string lower = ascii_lower(text);
  const char* message = "업데이트를 확인하지 못했어요";
  // The first matching group wins, so a text with both "timeout" and "404" is told as a network
  // problem. The signature group relies on verify_minisign putting that word into its errors, and
  // fetch_update passes those on with only a prefix.
  if (contains_any(lower, {"dns", "connect", "network", "timed out", "timeout"})) {
    message = "인터넷에 닿지 않았어요 — 연결되면 다시 확인해요";
  } else if (contains_any(lower, {"signature"})) {
    message = "받은 파일의 서명이 맞지 않아 설치하지 않았어요";
  } else if (contains_any(lower, {"404", "not found"})) {
    message = "업데이트 정보를 찾지 못했어요 — 잠시 뒤 다시 확인해 주세요";
  }
  return message;
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  auto a = version_parts(candidate);
  auto b = version_parts(current);
  if (!a || !b) return false;
  // Padding with zeros makes "1.2" equal to "1.2.0", so neither is newer. Parts compare as numbers
  // from the left, so "1.10" is newer than "1.9".
  std::size_t n = std::max(a->size(), b->size());
  a->resize(n, 0);
  b->resize(n, 0);
  return *a > *b;
}

UpdateStatus update_status_snapshot(App& app, Updates& updates, const UpdaterSettings& settings) {
  // The status lock ends with this statement, so it is not held while the config lock is taken
  // below.
  UpdateStatus s = *updates.status.lock();
  s.current = settings.current_version;
  s.managed = settings.managed;
  s.autoUpdate = app.core.config.lock()->autoUpdate;
  return s;
}

void emit_update(App& app, Updates& updates, const UpdaterSettings& settings) {
  if (!app.handle.emit) return;
  emit_event(app.handle, kUpdateEvent, compact_json(update_status_json(update_status_snapshot(app, updates, settings))));
}

UpdateStatus check_for_update(App& app, Updates& updates, const UpdaterSettings& settings) {
  // When a check is already running or the install is managed, the caller gets the current status
  // and no event goes out.
  if (!begin_check(updates, settings)) return update_status_snapshot(app, updates, settings);
  emit_update(app, updates, settings);
  // Blocks the calling thread through both downloads. Every outcome goes through finish_check,
  // which clears the checking flag; skipping it would refuse all later checks.
  finish_check(updates, fetch_update(updates, settings));
  emit_update(app, updates, settings);
  return update_status_snapshot(app, updates, settings);
}

Status install_update(App& app, Updates& updates, const UpdaterSettings& settings) {
  // Takes the package out under the lock, so a second install at the same time finds nothing. It
  // is not put back after a failure: ready is cleared below, and the next check has to download it
  // again.
  std::optional<HeldUpdate> taken = std::exchange(*updates.held.lock(), std::nullopt);
  if (!taken) return fail(kNothingHeld);
  Status installed = write_package(*taken, settings);
  if (installed && settings.restart) installed = settings.restart(app, settings.exe);
  if (installed) return installed;
  updates.status.lock()->ready = false;
  emit_update(app, updates, settings);
  return fail(fill("업데이트 설치 실패 — {}", installed.error()));
}

void start_auto_update(App& app) {
  app.runtime.repeat(kFirstCheck, kCheckEvery, [&app] {
    // The setting is read at each run, so a change takes effect at the next one without a restart.
    // The job refers to app, so the runtime has to stop before app goes.
    if (app.core.config.lock()->autoUpdate) (void)check_for_update(app, app_updates(app), product_updater_settings());
  });
}

}  // namespace tv::app
