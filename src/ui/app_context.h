#pragma once
// Identity, main window and security policy of the app: constants of the build, none read at run time.
#include <cstdint>
#include <string_view>

#include "core/datadir.h"

namespace tv::ui {

inline constexpr std::string_view kProductName = "Tollvane";
inline constexpr std::string_view kVersion = "0.2.16";
inline constexpr std::string_view kIdentifier = ::tv::kIdentifier;

// The product server's update address; the updater asks "<base>/<target>-<arch>.json".
inline constexpr std::string_view kUpdateBase = "https://releases.tollvane.app/update";
// The minisign public key (base64 of the whole key file) that every release is signed with.
// A placeholder of the right form whose secret key was never kept: the release key replaces it.
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjJBQTkzNjA4RTYxNjYyRgpSV1F2Wm1HT1lKT3E4Z3NUaXA0dUJi"
    "MDdOYTFKbzlNY3NRUlpkUFNpTHZxeU5kVU5sbWswcUVqWgo=";

inline constexpr std::string_view kWindowLabel = "main";
inline constexpr std::string_view kStartPage = "index.html";
inline constexpr std::string_view kWindowTitle = "톨바네";

struct LogicalSize {
  int width = 0;
  int height = 0;
};
inline constexpr LogicalSize kWindowSize{960, 640};
inline constexpr LogicalSize kWindowMinSize{320, 220};

struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 0;
};
// Painted before the page draws.
inline constexpr Rgba kWindowBackground{27, 21, 34, 255};

// Sent with every page; the page's script hashes are added to script-src when it is served.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; "
    "connect-src 'self' ipc: http://ipc.localhost; worker-src 'self' blob:; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

}  // namespace tv::ui
