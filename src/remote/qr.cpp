/*
 * Turns a text into a QR code and draws it as one SVG string. qr_svg splits the text into
 * segments, encodes them at level L and hands the code to svg_of, which writes a white square and
 * one path for the dark modules. Standard exceptions end here, logged and returned as an error
 * text.
 */
#include "remote/qr.h"

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <qrcodegen.hpp>

#include "core/log.h"

namespace tv::remote {
namespace {

constexpr std::string_view kTooLong = "QR 코드를 만들지 못했어요 — 링크가 QR 코드에 담기엔 너무 길어요";
constexpr std::string_view kNotMade = "QR 코드를 만들지 못했어요";

constexpr int kQuietModules = 4;
constexpr int kMinPixels = 260;

std::string svg_of(const qrcodegen::QrCode& code) {
  const int n = code.getSize();
  const int side_modules = n + 2 * kQuietModules;
  // Rounding up keeps the side at 260 pixels or more with whole-pixel modules. For n = 21 a side
  // has 29 modules, (260 + 28) / 29 gives 9, and the side is 261 pixels.
  const int unit = (kMinPixels + side_modules - 1) / side_modules;
  const std::string side = std::to_string(side_modules * unit);
  const std::string u = std::to_string(unit);
  std::string out;
  out.reserve(256 + static_cast<std::size_t>(n * n) * 16);
  out += R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
  out += "\n";
  out += R"(<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")" + side + R"(" height=")" + side +
         R"(" viewBox="0 0 )" + side + " " + side + R"(" shape-rendering="crispEdges">)";
  out += R"(<rect x="0" y="0" width=")" + side + R"(" height=")" + side + R"(" fill="#ffffff"/>)";
  out += R"(<path fill="#1d140e" d=")";
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      if (!code.getModule(x, y)) continue;
      // With unit 9, module (0, 0) becomes M36 36h9v9h-9z: a closed square moved in by the quiet
      // zone.
      out += "M" + std::to_string((x + kQuietModules) * unit) + " " + std::to_string((y + kQuietModules) * unit) +
             "h" + u + "v" + u + "h-" + u + "z";
    }
  }
  out += R"("/></svg>)";
  out += "\n";
  return out;
}

}  // namespace

Result<std::string> qr_svg(std::string_view text) {
  try {
    // The level is asked for as given: the default would raise it when the data leaves room.
    std::vector<qrcodegen::QrSegment> segments = qrcodegen::QrSegment::makeSegments(std::string(text).c_str());
    auto code = qrcodegen::QrCode::encodeSegments(segments, qrcodegen::QrCode::Ecc::LOW, qrcodegen::QrCode::MIN_VERSION,
                                                  qrcodegen::QrCode::MAX_VERSION, -1, false);
    return svg_of(code);
  } catch (const qrcodegen::data_too_long& e) {
    // This type derives from std::exception too, so its handler must stay first.
    log_failure("qr", e.what());
    return fail(std::string(kTooLong));
  } catch (const std::exception& e) {
    log_failure("qr", e.what());
    return fail(std::string(kNotMade));
  }
}

}  // namespace tv::remote
