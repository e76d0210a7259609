/*
 * Looks for a GPU, records CPU painting in the environment if there is none, and reads that value
 * back for the start page address.
 */
#include "shell/paint_mode.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace tv::shell {

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code error;
  // A missing or unreadable directory sets the error and counts as no GPU.
  for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end; it.increment(error)) {
    if (std::string_view(it->path().filename().native()).starts_with("renderD")) return true;
  }
  return false;
}

// Runs before the toolkit and the web process start, while the process has one thread.
bool choose_paint_mode() {
  const bool gpu = has_render_node("/dev/dri");
  // The final 0 keeps a value already set, even "0".
  if (!gpu) ::setenv(kCpuPaintingVariable, "1", 0);
  return gpu;
}

bool cpu_painting(const char* value) { return value != nullptr && *value != '\0' && std::string_view(value) != "0"; }

std::string start_page_with_paint(std::string_view page, bool cpu) {
  std::string uri(page);
  // "index.html?a=1" becomes "index.html?a=1&paint=cpu".
  if (cpu) uri += page.find('?') == std::string_view::npos ? "?paint=cpu" : "&paint=cpu";
  return uri;
}

}  // namespace tv::shell
