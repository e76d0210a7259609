/*
 * Loads the crypto module through its create entry on first use and shares the one object with
 * later callers.
 */
#include "remote/crypto.h"

#include <string>

#include "platform/platform.h"

namespace tv::remote {
namespace {

using CreateFn = Crypto* (*)();

Result<std::unique_ptr<Crypto>> load() {
  auto entry = platform::sibling_module_entry(kCryptoModuleFile, "tollvane_remote_crypto", kCryptoApiVersion, "암호");
  if (!entry) return fail(entry.error());
  Crypto* made = reinterpret_cast<CreateFn>(*entry)();
  if (made == nullptr) return fail("암호 모듈을 시작하지 못했어요");
  return std::unique_ptr<Crypto>(made);
}

}  // namespace

Result<Crypto*> crypto() {
  // Loaded once and kept for the process.
  static const Result<std::unique_ptr<Crypto>> loaded = load();
  // A failed load is kept as well, so later calls repeat its error without retrying.
  if (!loaded) return fail(loaded.error());
  return loaded->get();
}

}  // namespace tv::remote
