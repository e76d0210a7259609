#include "remote/crypto.h"

#include <mutex>
#include <string>

#include "platform/platform.h"

namespace tv::remote {
namespace {

using VersionFn = int (*)();
using CreateFn = Crypto* (*)();

struct Loaded {
  std::unique_ptr<Crypto> crypto;
  std::string error;
};

Loaded load() {
  auto exe = platform::exe_path();
  if (!exe) return {nullptr, exe.error()};
  auto module = platform::load_module(exe->parent_path() / kCryptoModuleFile);
  if (!module) return {nullptr, module.error()};
  auto version = platform::module_symbol(*module, "tollvane_remote_crypto_api_version");
  auto create = platform::module_symbol(*module, "tollvane_remote_crypto_create");
  if (!version || !create) return {nullptr, "암호 모듈이 올바르지 않아요"};
  if (reinterpret_cast<VersionFn>(*version)() != kCryptoApiVersion) return {nullptr, "암호 모듈의 버전이 맞지 않아요"};
  Crypto* made = reinterpret_cast<CreateFn>(*create)();
  if (made == nullptr) return {nullptr, "암호 모듈을 시작하지 못했어요"};
  return {std::unique_ptr<Crypto>(made), {}};
}

// The module stays loaded for the process once opened.
const Loaded& loaded() {
  static std::once_flag once;
  static Loaded value;
  std::call_once(once, [] { value = load(); });
  return value;
}

}  // namespace

Result<Crypto*> crypto() {
  const Loaded& module = loaded();
  if (!module.crypto) return fail(module.error);
  return module.crypto.get();
}

}  // namespace tv::remote
