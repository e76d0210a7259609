#pragma once
// How the web view paints. WebKit paints the page through the GL; on a machine without a GPU
// that GL is Mesa's software one, which paints slower and with more memory than WebKit's own
// CPU painting.
#include <filesystem>
#include <string>
#include <string_view>

namespace tv::shell {

inline constexpr const char* kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Whether `dri` holds a DRM render node ("renderD128", …): a GPU the GL can draw with.
bool has_render_node(const std::filesystem::path& dri);

// Before the web view starts: without a render node in /dev/dri the web process paints with
// the CPU (a value the user set is kept); answers whether there is a GPU.
bool choose_paint_mode();

// Whether the web process paints with the CPU, from the variable's value ("0" or none: no).
bool cpu_painting(const char* value);

// The start page with the paint mode for the page, which then draws its animations in fewer
// frames: each frame there is painted and composited in software, whole.
std::string start_page_with_paint(std::string_view page, bool cpu);

}  // namespace tv::shell
