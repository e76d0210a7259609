/*
 * Creates, changes and removes the phone pairing held in the settings, and turns it into a link, a
 * QR code and the status JSON. phone_pair, phone_unpair and phone_set edit the pairing and save it
 * under the Config lock, then let that lock go before they wake the worker. The release also
 * matters for build_phone_status, which takes the Config lock itself. The status joins two
 * sources: the settings, and the last published status that publish_phone_status keeps in the
 * shared phone state.
 */
#include "remote/pairing.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "appctx/app.h"
#include "core/events.h"
#include "core/ids.h"
#include "core/json_writer.h"
#include "core/log.h"
#include "core/relay.h"
#include "platform/platform.h"
#include "remote/qr.h"
#include "remote/relay.h"
#include "remote/seal.h"

namespace tv::remote {
namespace {

using Json = nlohmann::ordered_json;

// A code holds 16 room bytes followed by 32 secret bytes. 48 is a multiple of three, so its base64
// is exactly 64 characters.
constexpr std::size_t kCodeBytes = 48;
constexpr std::size_t kRoomBytes = 16;
constexpr std::size_t kVapidBytes = 32;
constexpr std::array kPushWords = {std::string_view("off"), std::string_view("always"), std::string_view("away")};

std::string without_trailing_slashes(std::string_view address) {
  // "relay//" gives end = 4 and keeps 5 characters. An empty address or one of slashes alone finds
  // nothing and becomes empty.
  std::size_t end = address.find_last_not_of('/');
  return std::string(end == std::string_view::npos ? std::string_view() : address.substr(0, end + 1));
}

// The 32-byte big-endian scalar of a fresh P-256 key.
Result<std::string> new_vapid_key() {
  auto module = crypto();
  if (!module) return fail(module.error());
  auto pair = (*module)->p256_generate();
  if (!pair) return fail(pair.error());
  Bytes scalar = std::move(pair->priv);
  if (scalar.size() > kVapidBytes) return fail("VAPID 열쇠를 만들지 못했어요");
  // Zeros in front fill the scalar to 32 bytes without changing its big-endian value: a 31-byte
  // scalar gets one.
  scalar.insert(scalar.begin(), kVapidBytes - scalar.size(), 0);
  return base64_url_nopad(scalar);
}

// Only builds the value; phone_pair stores and saves it. The member name is kept because
// delete_pc_entry later needs it to remove this PC's entry from the room.
Result<PhoneCfg> new_phone_cfg(const Config& config) {
  auto code = new_pairing_code();
  if (!code) return fail(code.error());
  auto vapid = new_vapid_key();
  if (!vapid) return fail(vapid.error());
  PhoneCfg phone;
  phone.code = std::move(*code);
  phone.relay = pairing_relay(config);
  phone.vapid = std::move(*vapid);
  phone.approve = true;
  phone.push = "away";
  phone.member = random_code();
  phone.created = platform::now_ms();
  return phone;
}

bool is_push_word(std::string_view word) {
  for (std::string_view known : kPushWords) {
    if (word == known) return true;
  }
  return false;
}

// Deletes this PC's entry from the old room once no round works with the old pairing: the
// round lock is free only between rounds, and every later round reads the settings without it.
void delete_pc_entry(app::App& app, PhoneCfg phone, PairingRoom room) {
  // The job owns the old pairing and room, since the settings no longer hold them. It refers to
  // the app, which must outlive the job.
  spawn_blocking(app, [&app, phone = std::move(phone), room = std::move(room)] {
    std::lock_guard round(phone_state(app).round);
    auto token = room_token(room.secret);
    if (!token) return;
    // A failed delete is only logged; the unpairing itself does not depend on it.
    Status deleted = relay_delete_member(phone.relay, room.room, *token, phone.member);
    if (!deleted) log_failure("phone_unpair", deleted.error());
  });
}

}  // namespace

Result<PairingRoom> check_pairing_code(std::string_view code) {
  std::string_view text = trim_white_space(code);
  if (!text.starts_with(kPairingCodePrefix)) return fail("폰 연결 코드가 아니에요");
  auto bytes = base64_url_decode(text.substr(kPairingCodePrefix.size()));
  if (!bytes) return fail("폰 연결 코드가 깨졌어요");
  // The exact length keeps both byte ranges below inside the decoded buffer.
  if (bytes->size() != kCodeBytes) return fail("폰 연결 코드 길이가 맞지 않아요");
  const auto* raw = reinterpret_cast<const unsigned char*>(bytes->data());
  PairingRoom room;
  room.room = hex_lower(std::span(raw, kRoomBytes));
  room.secret.assign(raw + kRoomBytes, raw + kCodeBytes);
  return room;
}

Result<std::string> new_pairing_code() {
  std::array<unsigned char, kCodeBytes> bytes{};
  platform::secure_random(bytes.data(), bytes.size());
  return std::string(kPairingCodePrefix) + base64_url_nopad(bytes);
}

// The payload stands after "#", and browsers do not send that part of an address in the page
// request, so the room secret stays out of it.
std::string pairing_link(std::string_view page_base, std::string_view relay, std::string_view code) {
  Json payload = Json::object();
  payload["v"] = 1;
  payload["r"] = relay;
  payload["c"] = code;
  std::string text = compact_json(payload);
  return std::string(page_base) + "/m/#" +
         base64_url_nopad(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

// Read only when a pairing is made. The result is stored with the pairing, so a later change of
// team leaves an existing pairing on its relay.
std::string pairing_relay(const Config& config) {
  if (config.team && !config.team->relay.empty()) return without_trailing_slashes(config.team->relay);
  return without_trailing_slashes(kDefaultRelay);
}

// publish_phone_status also compares these texts, so a status field left out here could change
// without an event being sent.
std::string phone_status_json(const PhoneStatus& status) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.field("paired", status.paired);
  w.field("approve", status.approve);
  w.field("push", status.push);
  w.key("phones");
  w.begin_array();
  for (const auto& phone : status.phones) {
    w.begin_object();
    w.field("name", phone.name);
    w.field("seen", phone.seen);
    w.field("push", phone.push);
    w.end_object();
  }
  w.end_array();
  w.field("subs", status.subs);
  w.field("error", status.error);
  w.end_object();
  return out;
}

PhoneStatus build_phone_status(app::App& app) {
  auto config = app.core.config.lock();
  PhoneStatus published;
  // The copy is taken under the lock of the last status, which ends with this statement.
  if (auto last = phone_state(app).lastStatus.lock(); last->has_value()) published = **last;
  PhoneStatus status;
  // Without a pairing the defaults are answered, whatever was published last.
  if (!config->phone) return status;
  status.paired = true;
  // The switches come from the settings, so a change by phone_set shows before the worker
  // publishes again.
  status.approve = config->phone->approve;
  status.push = config->phone->push;
  status.phones = std::move(published.phones);
  status.subs = published.subs;
  status.error = std::move(published.error);
  return status;
}

void publish_phone_status(app::App& app, const PhoneStatus& status) {
  bool changed = false;
  {
    auto last = phone_state(app).lastStatus.lock();
    // The first status after a start or an unpairing has nothing to compare with and counts as
    // changed.
    changed = !last->has_value() || phone_status_json(**last) != phone_status_json(status);
    *last = status;
  }
  if (changed) emit_phone(app.handle, status);
}

void emit_phone(const AppHandle& handle, const PhoneStatus& status) {
  emit_event(handle, kPhoneEvent, phone_status_json(status));
}

std::string pairing_shown_json(const PairingShown& shown) {
  Json out = Json::object();
  out["link"] = shown.link;
  out["qr"] = shown.qr;
  return compact_json(out);
}

Result<PairingShown> phone_pair(app::App& app) {
  std::string code;
  std::string relay;
  {
    auto config = app.core.config.lock();
    // The lock is held from this check to the save, so two calls at once cannot each make a
    // pairing.
    if (!config->phone) {
      auto made = new_phone_cfg(*config);
      if (!made) return fail(made.error());
      config->phone = std::move(*made);
      Status saved = save_config(app.core.dataDir, *config);
      if (!saved) {
        config->phone.reset();
        return fail("폰 연결 정보를 저장하지 못했어요 — " + saved.error());
      }
    }
    // Copies let the link and QR code be built after the lock is released.
    code = config->phone->code;
    relay = config->phone->relay;
  }
  PairingShown shown;
  shown.link = pairing_link(kPhonePageBase, relay, code);
  auto qr = qr_svg(shown.link);
  if (!qr) return fail(qr.error());
  shown.qr = std::move(*qr);
  wake_phone_worker();
  return shown;
}

Result<PhoneStatus> phone_unpair(app::App& app) {
  std::optional<PhoneCfg> old;
  Status saved = ok_status();
  {
    auto config = app.core.config.lock();
    old = std::move(config->phone);
    // Moving out of an optional leaves it engaged, so without this reset the settings would still
    // count as paired.
    config->phone.reset();
    saved = save_config(app.core.dataDir, *config);
  }
  if (old) {
    // The relay entry can be found only through the code; if that does not parse, just the local
    // pairing is removed.
    if (auto room = check_pairing_code(old->code)) delete_pc_entry(app, std::move(*old), std::move(*room));
  }
  // Otherwise the next pairing would start with the phones, count and error of the old one.
  phone_state(app).lastStatus.lock()->reset();
  wake_phone_worker();
  PhoneStatus status = build_phone_status(app);
  emit_phone(app.handle, status);
  if (!saved) return fail("폰 연결은 끊었지만 설정을 저장하지 못했어요 — 앱을 다시 켜면 다시 연결돼 있어요: " + saved.error());
  return status;
}

PhoneStatus phone_set(app::App& app, const PhoneSettings& settings) {
  {
    auto config = app.core.config.lock();
    if (config->phone) {
      if (settings.approve) config->phone->approve = *settings.approve;
      // An unknown word is ignored and the old one stays; the caller sees that from the returned
      // status.
      if (settings.push && is_push_word(*settings.push)) config->phone->push = *settings.push;
    }
    // A failed save is logged, and the new values stay in force in memory.
    log_if_failed("config.json", save_config(app.core.dataDir, *config));
  }
  wake_phone_worker();
  PhoneStatus status = build_phone_status(app);
  emit_phone(app.handle, status);
  return status;
}

}  // namespace tv::remote
