// The Brotli decoder of the embedded web UI, loaded on first use: only the running window
// serves assets, while the hook forwarders, which start many times a minute, never do. These
// definitions forward to "libbrotlidec.so.1" once it is loaded; without the library no decoder
// can be made and the asset's decoding fails as it would on a broken stream.
#include <brotli/decode.h>

#include "platform/lazy_symbol.h"

namespace {

constexpr const char* kLibrary = "libbrotlidec.so.1";

// Set all together or not at all.
struct LoadedBrotli {
  bool ready = false;
  decltype(&BrotliDecoderCreateInstance) create = nullptr;
  decltype(&BrotliDecoderDecompressStream) decompress = nullptr;
  decltype(&BrotliDecoderDestroyInstance) destroy = nullptr;
};

template <typename Fn>
bool bind(void* module, const char* name, Fn& slot) {
  return tv::platform::bind_symbol(module, name, slot).ok();
}

LoadedBrotli load_brotli() {
  LoadedBrotli b;
  auto module = tv::platform::load_module(kLibrary);
  if (!module) return b;
  b.ready = bind(*module, "BrotliDecoderCreateInstance", b.create) &&
            bind(*module, "BrotliDecoderDecompressStream", b.decompress) &&
            bind(*module, "BrotliDecoderDestroyInstance", b.destroy);
  return b;
}

// Loaded once for the life of the process, like a linked library.
const LoadedBrotli& brotli() {
  static const LoadedBrotli loaded = load_brotli();
  return loaded;
}

}  // namespace

extern "C" {

BrotliDecoderState* BrotliDecoderCreateInstance(brotli_alloc_func alloc_func, brotli_free_func free_func,
                                                void* opaque) {
  const LoadedBrotli& b = brotli();
  return b.ready ? b.create(alloc_func, free_func, opaque) : nullptr;
}

BrotliDecoderResult BrotliDecoderDecompressStream(BrotliDecoderState* state, size_t* available_in,
                                                  const uint8_t** next_in, size_t* available_out, uint8_t** next_out,
                                                  size_t* total_out) {
  const LoadedBrotli& b = brotli();
  return b.ready ? b.decompress(state, available_in, next_in, available_out, next_out, total_out)
                 : BROTLI_DECODER_RESULT_ERROR;
}

void BrotliDecoderDestroyInstance(BrotliDecoderState* state) {
  const LoadedBrotli& b = brotli();
  if (b.ready) b.destroy(state);
}

}  // extern "C"
