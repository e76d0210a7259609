#pragma once
// The theme market's commands: both run on the blocking pool.
#include "app/dispatch.h"
#include "workshop/market.h"

namespace tv::app {

// The product server's market as this build reaches it.
workshop::MarketClient product_market_client();

Answer cmd_market_list(App& app, const CommandCall& call);
Answer cmd_market_install(App& app, const CommandCall& call);

// The install with the client given: the download, the theme store and the themes event.
Answer market_install_with(App& app, const workshop::MarketClient& client, const std::string& id);

}  // namespace tv::app
