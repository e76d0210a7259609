#include "usage/line_readers.h"

#include <mutex>
#include <string>

#include "platform/platform.h"

namespace tv::usage {
namespace {

using VersionFn = int (*)();
using CreateFn = LineReaders* (*)();

struct Loaded {
  CreateFn create = nullptr;
  std::string error;
};

Loaded load() {
  auto exe = platform::exe_path();
  if (!exe) return {nullptr, exe.error()};
  auto module = platform::load_module(exe->parent_path() / kLinesModuleFile);
  if (!module) return {nullptr, module.error()};
  auto version = platform::module_symbol(*module, "tollvane_usage_lines_api_version");
  auto create = platform::module_symbol(*module, "tollvane_usage_lines_create");
  if (!version || !create) return {nullptr, "사용량 읽기 모듈이 올바르지 않아요"};
  if (reinterpret_cast<VersionFn>(*version)() != kLinesApiVersion) return {nullptr, "사용량 읽기 모듈의 버전이 맞지 않아요"};
  return {reinterpret_cast<CreateFn>(*create), {}};
}

// The module stays loaded for the process once opened.
const Loaded& loaded() {
  static std::once_flag once;
  static Loaded value;
  std::call_once(once, [] { value = load(); });
  return value;
}

}  // namespace

Result<std::unique_ptr<LineReaders>> make_line_readers() {
  const Loaded& module = loaded();
  if (module.create == nullptr) return fail(module.error);
  LineReaders* readers = module.create();
  if (readers == nullptr) return fail("사용량 읽기 모듈을 시작하지 못했어요");
  return std::unique_ptr<LineReaders>(readers);
}

}  // namespace tv::usage
