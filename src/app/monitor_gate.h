#pragma once
// The hook gate as the session monitor reaches it: the monitor's layer does not see gate/.
#include <cstdint>
#include <string>

#include "chat/monitor.h"
#include "core/accounts_types.h"
#include "core/core.h"

namespace tv::app {

// The account's settings hold the app's hooks and they are what an install would write now
// with this port and route token.
bool hook_points_here(std::uint16_t port, const std::string& token, const ClaudeAccount& account);
chat::HookGate monitor_hook_gate(Core& core);

}  // namespace tv::app
