#pragma once
// The handler of POST /brisquarn/{agent}/{token}: every hook call of an agent, the status
// line's and the connection test's end here. Plain events update the session list and are
// answered at once; permission requests and questions wait for the user's decision.
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "appctx/app.h"
#include "core/core.h"
#include "gate/server_route.h"

namespace tv::gate {

// The reply to one hook call: 403 for a wrong token, the signed decision of a request or
// question that was answered, and otherwise the empty reply.
boost::asio::awaitable<HookReply> handle_hook(app::App& app, HookCall call);

// Makes handle_hook the hook server's route.
void install_hook_route();

// Whether the session with that id is a background session ("bg"), which never gets a card.
// The caller holds the session-list lock.
bool is_bg_session(const SessionList& list, std::string_view session_id);

}  // namespace tv::gate
