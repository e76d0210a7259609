/*
 * Loads the line reader's module on first use and wraps the reader it creates in an owning
 * pointer, passing failures on as errors.
 */
#include "views/graph_lines.h"

#include <string>

#include "platform/platform.h"

namespace tv::views {
namespace {

using CreateFn = GraphLineReader* (*)();

// The module stays loaded for the process once opened.
Result<void*> module_entry() {
  // Set once, so a failed load is kept too and not retried.
  static const Result<void*> entry = platform::sibling_module_entry(kGraphLinesModuleFile, "tollvane_views_lines",
                                                                     kGraphLinesApiVersion, "그래프 읽기");
  return entry;
}

}  // namespace

Result<std::unique_ptr<GraphLineReader>> make_graph_line_reader() {
  auto entry = module_entry();
  if (!entry) return fail(entry.error());
  // The entry arrives as void*, so CreateFn must match the module's function exactly.
  GraphLineReader* reader = reinterpret_cast<CreateFn>(*entry)();
  if (reader == nullptr) return fail("그래프 읽기 모듈을 시작하지 못했어요");
  return std::unique_ptr<GraphLineReader>(reader);
}

}  // namespace tv::views
