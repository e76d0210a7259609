// The opened texts another PC of the team sends: a message with its images, and the feed of a
// watched session.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "team/feeds.h"
#include "team/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = tv::fuzz::as_text(data, size);
  if (auto msg = tv::team::read_dm_msg(text)) (void)tv::team::validate_dm(msg->text, msg->images);
  if (auto feed = tv::team::read_dm_feed(text)) {
    // What was read writes a text that reads back to the same messages.
    auto again = tv::team::read_dm_feed(tv::team::dm_feed_json(*feed));
    if (!again || again->msgs.size() != feed->msgs.size()) std::abort();
  }
  return 0;
}
