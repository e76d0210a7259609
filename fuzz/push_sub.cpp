// A phone's push subscription as the page hands it over, and the checks of its endpoint and
// keys before anything is sent to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "remote/webpush.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = tv::fuzz::as_text(data, size);
  if (auto sub = tv::remote::parse_push_sub(text)) {
    (void)tv::remote::check_push_endpoint(sub->endpoint);
    (void)tv::remote::decode_b64_any(sub->p256dh);
    (void)tv::remote::decode_b64_any(sub->auth);
  }
  (void)tv::remote::check_push_endpoint(text);
  (void)tv::remote::push_endpoint_host(text);
  (void)tv::remote::decode_b64_any(text);
  return 0;
}
