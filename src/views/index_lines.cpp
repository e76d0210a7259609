/*
 * Opens the line reader's module on first use and wraps the pointer from its create function in an
 * owning unique_ptr; a failed load or a null reader becomes an error text.
 */
#include "views/index_lines.h"

#include "platform/platform.h"
#include "views/graph_lines.h"

namespace tv::views {
namespace {

using CreateFn = IndexLineReader* (*)();

// The module stays loaded for the process once opened.
Result<void*> module_entry() {
  // The static keeps the first outcome, a failure included, so later calls repeat it without
  // another load.
  static const Result<void*> entry = platform::sibling_module_entry(kGraphLinesModuleFile, "tollvane_index_lines",
                                                                     kIndexLinesApiVersion, "기록 읽기");
  return entry;
}

}  // namespace

Result<std::unique_ptr<IndexLineReader>> make_index_line_reader() {
  auto entry = module_entry();
  if (!entry) return fail(entry.error());
  IndexLineReader* reader = reinterpret_cast<CreateFn>(*entry)();
  if (reader == nullptr) return fail("기록 읽기 모듈을 시작하지 못했어요");
  return std::unique_ptr<IndexLineReader>(reader);
}

}  // namespace tv::views
