/*
 * Makes the shared phone state on first request and afterwards returns the same object.
 */
#include "remote/phone_state.h"

#include <memory>

#include "appctx/app.h"

namespace tv::remote {

PhoneState& phone_state(app::App& app) {
  return app.states->get<PhoneState>([] { return std::make_unique<PhoneState>(); });
}

}  // namespace tv::remote
