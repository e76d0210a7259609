#pragma once
// How the web view paints. WebKit paints the page through the GL; on a machine without a GPU
// that GL is Mesa's software one, which paints slower and with more memory than WebKit's own
// CPU painting.
#include <filesystem>

namespace tv::shell {

inline constexpr const char* kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Whether `dri` holds a DRM render node ("renderD128", …): a GPU the GL can draw with.
bool has_render_node(const std::filesystem::path& dri);

// Before the web view starts: without a render node in /dev/dri the web process paints with
// the CPU. A value the user set is kept.
void choose_paint_mode();

}  // namespace tv::shell
