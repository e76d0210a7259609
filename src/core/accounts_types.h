#pragma once
// One Claude Code configuration folder, as kept in Core's account cache.
#include <string>

namespace tv {

struct ClaudeAccount {
  std::string id;
  std::string dir;
  std::string label;
  bool isAuto = false;  // "auto": found on disk rather than added by hand

  bool operator==(const ClaudeAccount&) const = default;
};

}  // namespace tv
