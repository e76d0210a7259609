/*
 * Builds the callbacks through which the session monitor checks, installs and prunes hooks; two of
 * them capture the core by reference, so it must outlive the gate.
 */
#include "app/monitor_gate.h"

#include "gate/answers.h"
#include "gate/hook_status.h"
#include "gate/hooks.h"

namespace tv::app {

bool hook_points_here(std::uint16_t port, const std::string& token, const ClaudeAccount& account) {
  if (!gate::inspect_claude_dir(account).installed) return false;
  return gate::hooks_current(account.dir, gate::hook_url(port, account.id, token));
}

chat::HookGate monitor_hook_gate(Core& core) {
  chat::HookGate gate;
  gate.pointsHere = hook_points_here;
  gate.ensure = [&core] { gate::ensure_hooks(core); };
  gate.pruneWaiters = [&core] { prune_waiters(core); };
  return gate;
}

}  // namespace tv::app
