#pragma once
// Commands of the phone pairing screen: the status, pairing, unpairing and the phone's
// settings. All are synchronous; none waits for the network.
#include "app/dispatch.h"

namespace tv::app {

Answer cmd_phone_status(App& app, const CommandCall& call);
Answer cmd_phone_pair(App& app, const CommandCall& call);
Answer cmd_phone_unpair(App& app, const CommandCall& call);
Answer cmd_phone_set(App& app, const CommandCall& call);

}  // namespace tv::app
