/*
 * Fills the shell's window configuration from the UI constants, the drawn tray picture and folders
 * below the data folder.
 */
#include "app/shell_config.h"

#include "app/tray.h"
#include "ui/app_context.h"

namespace tv::app {

shell::ShellConfig app_shell_config(const std::filesystem::path& data_dir) {
  shell::ShellConfig c;
  c.app_name = ui::kProductName;
  c.program_name = "tollvane";
  c.title = ui::kWindowTitle;
  c.start_page = ui::kStartPage;
  c.width = ui::kWindowSize.width;
  c.height = ui::kWindowSize.height;
  c.min_width = ui::kWindowMinSize.width;
  c.min_height = ui::kWindowMinSize.height;
  const auto& bg = ui::kWindowBackground;
  // Packs red into the top byte and alpha into the lowest: 0x12, 0x34, 0x56 and 0xff give
  // 0x123456ff. Widening first keeps the shifts unsigned.
  c.background_rgba = (std::uint32_t{bg.red} << 24) | (std::uint32_t{bg.green} << 16) |
                      (std::uint32_t{bg.blue} << 8) | bg.alpha;
  c.window_icon = plain_tray_picture();
  c.tray_id = "quarn";
  c.web_data_dir = data_dir / "webview";
  c.web_cache_dir = data_dir / "webview-cache";
  c.icon_dir = data_dir / "icons";
  return c;
}

}  // namespace tv::app
