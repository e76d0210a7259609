/*
 * Gets the module's create function once and calls it for each new set of readers, whose ownership
 * passes to the caller through the unique_ptr.
 */
#include "usage/line_readers.h"

#include <string>

#include "platform/platform.h"

namespace tv::usage {
namespace {

using CreateFn = LineReaders* (*)();

// The module stays loaded for the process once opened.
Result<void*> module_entry() {
  // The result is kept whether or not loading worked, so a failed load is not tried again.
  static const Result<void*> entry =
      platform::sibling_module_entry(kLinesModuleFile, "tollvane_usage_lines", kLinesApiVersion, "사용량 읽기");
  return entry;
}

}  // namespace

Result<std::unique_ptr<LineReaders>> make_line_readers() {
  auto entry = module_entry();
  if (!entry) return fail(entry.error());
  LineReaders* readers = reinterpret_cast<CreateFn>(*entry)();
  if (readers == nullptr) return fail("사용량 읽기 모듈을 시작하지 못했어요");
  return std::unique_ptr<LineReaders>(readers);
}

}  // namespace tv::usage
