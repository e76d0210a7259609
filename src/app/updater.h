#pragma once
// The self-updater: asks the update server for a newer release, holds its verified package in
// memory and replaces the running executable with it on request.
//
// The endpoint answers {"release": <text>, "signature": <minisign signature of that text>};
// the release text is {"version", "notes", "url", "signature"}, the last being the minisign
// signature of the package at "url". Both signatures are checked before anything is kept.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/locked.h"
#include "platform/result.h"

namespace tv::app {

struct App;

struct UpdateStatus {
  std::string current;
  std::optional<std::string> available;
  std::optional<std::string> notes;
  bool ready = false;
  bool checking = false;
  std::optional<std::string> error;
  bool managed = false;
  bool autoUpdate = false;  // sent as "auto"
  std::uint64_t checked = 0;
};
nlohmann::ordered_json update_status_json(const UpdateStatus& status);

// A downloaded package whose signature matched.
struct HeldUpdate {
  std::string version;
  std::string signature;
  std::string bytes;
};

// The two locks are never held together.
struct Updates {
  Locked<std::optional<HeldUpdate>> held;
  Locked<UpdateStatus> status;
};
// The app's one instance.
Updates& app_updates(App& app);

struct UpdaterSettings {
  std::string base;        // the update address; ignored when TOLLVANE_UPDATE_URL is usable
  std::string public_key;  // minisign public key: base64 of the whole key file
  std::string current_version;
  std::filesystem::path exe;  // the executable an install replaces; empty when unknown
  bool managed = false;       // installed by a store that keeps it up to date
  std::filesystem::path ca_file;  // only tests set it: the authority of their local server
  // Starts the installed executable and ends this process; only returns on failure.
  std::function<Status(App&, const std::filesystem::path& exe)> restart;
};
// The running application's settings, with its real path and restart.
UpdaterSettings product_updater_settings();

// TOLLVANE_UPDATE_URL when it begins with "https://", else "<base>/linux-x86_64.json".
std::string update_endpoint(std::string_view base);
// The user's text for a failed check: the class message and the first 120 characters.
std::string classify_update_failure(std::string_view text);
// Whether `candidate` is a dotted number above `current`; false when either is no such text.
bool is_newer_version(std::string_view candidate, std::string_view current);

UpdateStatus update_status_snapshot(App& app, Updates& updates, const UpdaterSettings& settings);
void emit_update(App& app, Updates& updates, const UpdaterSettings& settings);
// Blocks for the network; never fails: the outcome is in the status.
UpdateStatus check_for_update(App& app, Updates& updates, const UpdaterSettings& settings);
// Takes the held package, writes it over the executable and restarts; the error texts are the
// user's.
Status install_update(App& app, Updates& updates, const UpdaterSettings& settings);

// The background checks on the runtime's timers: 20 s after start, then every 6 hours while
// automatic updates are on.
void start_auto_update(App& app);

}  // namespace tv::app
