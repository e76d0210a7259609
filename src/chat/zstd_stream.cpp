/*
 * Decodes zstd data through functions looked up in the shared library at run time. The first call
 * of zstd() fills one table for the whole process, make refuses to build a stream unless that
 * table is complete, and so decode and the Context destructor can call through it unchecked.
 */
#include "chat/zstd_stream.h"

#include <zstd.h>

#include "platform/lazy_symbol.h"
#include "platform/text_format.h"

namespace tv::chat {
namespace {

constexpr const char* kLibrary = "libzstd.so.1";
constexpr std::string_view kNoLibrary = "zstd 라이브러리(libzstd.so.1)를 찾지 못해 압축된 기록을 읽을 수 없어요";
constexpr std::string_view kBadData = "압축된 기록을 풀지 못했어요: {}";

// Set all together or not at all.
struct LoadedZstd {
  bool ready = false;
  // decltype takes only the type from zstd.h, so the slots match the real signatures without
  // linking against the library.
  decltype(&ZSTD_createDCtx) create = nullptr;
  decltype(&ZSTD_freeDCtx) destroy = nullptr;
  decltype(&ZSTD_DCtx_setParameter) set_parameter = nullptr;
  decltype(&ZSTD_decompressStream) decompress = nullptr;
  decltype(&ZSTD_isError) is_error = nullptr;
  decltype(&ZSTD_getErrorName) error_name = nullptr;
  decltype(&ZSTD_DStreamInSize) in_size = nullptr;
};

template <typename Fn>
bool bind(void* module, const char* name, Fn& slot) {
  return platform::bind_symbol(module, name, slot).ok();
}

LoadedZstd load_zstd() {
  LoadedZstd z;
  auto module = platform::load_module(kLibrary);
  if (!module) return z;
  // The chain stops at the first missing symbol and leaves ready false; the slots after it stay
  // null and must not be called.
  z.ready = bind(*module, "ZSTD_createDCtx", z.create) && bind(*module, "ZSTD_freeDCtx", z.destroy) &&
            bind(*module, "ZSTD_DCtx_setParameter", z.set_parameter) &&
            bind(*module, "ZSTD_decompressStream", z.decompress) && bind(*module, "ZSTD_isError", z.is_error) &&
            bind(*module, "ZSTD_getErrorName", z.error_name) && bind(*module, "ZSTD_DStreamInSize", z.in_size);
  return z;
}

// Loaded once for the life of the process, like a linked library.
const LoadedZstd& zstd() {
  // A failed load is kept as well, so a library installed later is found only after a restart.
  static const LoadedZstd loaded = load_zstd();
  return loaded;
}

}  // namespace

struct ZstdStream::Context {
  ZSTD_DCtx* dctx = nullptr;
  ~Context() {
    if (dctx) zstd().destroy(dctx);
  }
};

ZstdStream::ZstdStream(std::unique_ptr<Context> context) : context_(std::move(context)) {}
// Defaulted here because destroying the unique_ptr needs the complete Context, which the header
// only declares.
ZstdStream::ZstdStream(ZstdStream&&) noexcept = default;
ZstdStream& ZstdStream::operator=(ZstdStream&&) noexcept = default;
ZstdStream::~ZstdStream() = default;

Result<ZstdStream> ZstdStream::make() {
  const LoadedZstd& z = zstd();
  if (!z.ready) return fail(std::string(kNoLibrary));
  auto context = std::make_unique<Context>();
  context->dctx = z.create();
  if (!context->dctx) return fail(fill(kBadData, "out of memory"));
  // Has to be set before the first decode: 25 allows windows up to 32 MiB.
  std::size_t set = z.set_parameter(context->dctx, ZSTD_d_windowLogMax, kZstdWindowLogMax);
  if (z.is_error(set)) return fail(fill(kBadData, z.error_name(set)));
  return ZstdStream(std::move(context));
}

Status ZstdStream::decode(std::string_view& in, std::span<char>& out) {
  const LoadedZstd& z = zstd();
  ZSTD_inBuffer input{in.data(), in.size(), 0};
  ZSTD_outBuffer output{out.data(), out.size(), 0};
  std::size_t hint = z.decompress(context_->dctx, &output, &input);
  if (z.is_error(hint)) return fail(fill(kBadData, z.error_name(hint)));
  // Zero means a frame is fully decoded and flushed. On an error the return above leaves in, out
  // and this flag as they were.
  frame_end_ = hint == 0;
  in.remove_prefix(input.pos);
  out = out.subspan(output.pos);
  return ok_status();
}

std::size_t ZstdStream::input_size() {
  const LoadedZstd& z = zstd();
  return z.ready ? z.in_size() : std::size_t{128 * 1024};
}

}  // namespace tv::chat
