#pragma once
// A zstd decoding stream. libzstd is loaded on first use: the command-line modes, which start
// many times a minute, never read a compressed log.
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "platform/result.h"

namespace tv::chat {

// The largest decoding window accepted (2^25 bytes): a frame that asks for more is refused, so
// one decoder never holds more than this whatever the file.
inline constexpr int kZstdWindowLogMax = 25;

class ZstdStream {
 public:
  // Fails when libzstd cannot be loaded or a decoder cannot be made.
  static Result<ZstdStream> make();

  ZstdStream(ZstdStream&&) noexcept;
  ZstdStream& operator=(ZstdStream&&) noexcept;
  ~ZstdStream();

  // Decodes what it can of `in` into `out`; both are advanced past what was used. Fails on data
  // that is not zstd, is corrupt or needs a larger window.
  Status decode(std::string_view& in, std::span<char>& out);
  // The last decode ended exactly at the end of a frame.
  bool at_frame_end() const { return frame_end_; }
  // The input size libzstd reads best in.
  static std::size_t input_size();

 private:
  struct Context;
  explicit ZstdStream(std::unique_ptr<Context> context);
  std::unique_ptr<Context> context_;
  bool frame_end_ = true;
};

}  // namespace tv::chat
