/*
 * Lists the theme market and installs themes from it, with a client built anew for each command.
 * An install runs from download to theme store to event and stops at the first failure.
 */
#include "app/cmd_market.h"

#include "appctx/app.h"
#include "core/events.h"
#include "ui/app_context.h"

namespace tv::app {

workshop::MarketClient product_market_client() {
  workshop::MarketClient client;
  client.base = std::string(workshop::kMarketBase);
  client.user_agent = "tollvane/" + std::string(ui::kVersion);
  return client;
}

Answer cmd_market_list(App&, const CommandCall& call) {
  auto sort = arg_string(call, "sort");
  if (!sort) return answer_error(sort.error());
  // The sort word is passed on as given; its value is not checked here.
  auto themes = workshop::market_list(product_market_client(), *sort);
  return themes ? answer_json(*themes) : answer_error(themes.error());
}

Answer market_install_with(App& app, const workshop::MarketClient& client, const std::string& id) {
  auto text = workshop::market_download(client, id);
  if (!text) return answer_error(text.error());
  auto stored = workshop::install_market_theme(app.core.dataDir, *text);
  if (!stored) return answer_error(stored.error());
  // The event goes out after the theme is stored, so a listener that reloads on it can find the
  // new theme.
  emit_event(app.handle, kThemesEvent, "null");
  return answer_json(*stored);
}

Answer cmd_market_install(App& app, const CommandCall& call) {
  auto id = arg_string(call, "id");
  if (!id) return answer_error(id.error());
  return market_install_with(app, product_market_client(), *id);
}

}  // namespace tv::app
