#pragma once
// Pairing a phone through a relay room: the pairing code, the link the phone opens and its QR
// code, the pairing status the page shows, and the four phone commands' work.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/config.h"
#include "platform/result.h"
#include "remote/crypto.h"
#include "remote/phone_state.h"

namespace tv::app {
struct App;
}

namespace tv::remote {

// The product server's page the pairing link opens on the phone, and the relay of a new
// pairing when no team is set up.
inline constexpr std::string_view kPhonePageBase = "https://tollvane.app";
inline constexpr std::string_view kPairingCodePrefix = "TP1.";

// The room of a pairing code: 32 lower-case hex digits and the 32-byte room secret.
struct PairingRoom {
  std::string room;
  Bytes secret;
};

Result<PairingRoom> check_pairing_code(std::string_view code);

// "TP1." and 48 fresh random bytes, URL-safe base64 without padding.
Result<std::string> new_pairing_code();
// The page address, "/m/#" and the URL-safe base64 of {"v":1,"r":relay,"c":code}.
std::string pairing_link(std::string_view page_base, std::string_view relay, std::string_view code);
// The relay of a new pairing: the team's when one is set up, else the default; no trailing "/".
std::string pairing_relay(const Config& config);

// Compact, keys paired, approve, push, phones {name, seen, push}, subs, error.
std::string phone_status_json(const PhoneStatus& status);
// From the settings and the last published status; Config is locked before that status.
PhoneStatus build_phone_status(app::App& app);
// Stores the status as the last published one; sends quarn://phone when its JSON changed.
void publish_phone_status(app::App& app, const PhoneStatus& status);
void emit_phone(const AppHandle& handle, const PhoneStatus& status);

// The answer of phone_pair.
struct PairingShown {
  std::string link;
  std::string qr;  // SVG text
};
// {"link":…,"qr":…}
std::string pairing_shown_json(const PairingShown& shown);

// The work of the commands. Pairing keeps an existing pairing; a new one whose save fails is
// taken back and the failure answered. Unpairing stays done in memory when its save fails (the
// phone must lose its say at once) and answers that failure after sending the status.
Result<PairingShown> phone_pair(app::App& app);
Result<PhoneStatus> phone_unpair(app::App& app);
struct PhoneSettings {
  std::optional<bool> approve;
  std::optional<std::string> push;
};
PhoneStatus phone_set(app::App& app, const PhoneSettings& settings);

}  // namespace tv::remote
