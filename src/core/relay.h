#pragma once
// Deployment settings of the relay service.
#include <string_view>

namespace tv {

inline constexpr std::string_view kDefaultRelay = "https://relay.ostrel.dev/brisquarn-relay/v2/rooms";
// Earlier builds stored this address; the start-up replaces it in the team settings.
inline constexpr std::string_view kOldDefaultRelay = "https://relay.ostrel.dev/brisquarn/relay/rooms";

}  // namespace tv
