#pragma once
// The pairing link's QR code as an SVG document.
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tv::remote {

// Error correction L, the smallest version that holds the bytes, automatic mode and mask; a
// quiet zone of 4 modules; modules of ceil(260 / (n + 8)) pixels for n modules a side.
Result<std::string> qr_svg(std::string_view text);

}  // namespace tv::remote
