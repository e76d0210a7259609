// journal.jsonl as the data folder holds it, line by line, and the masking of the keys read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/journal.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = tv::fuzz::as_text(data, size);
  const auto& dir = tv::fuzz::scratch_dir();
  tv::fuzz::write_input(dir / "journal.jsonl", text);
  tv::Journal journal = tv::load_journal(dir, tv::kJournalKeepMs);
  for (const tv::Entry& entry : journal.entries) (void)tv::entry_to_json(entry);
  (void)tv::recent_decisions(journal.entries, 5);
  (void)tv::redact_secrets(text);
  return 0;
}
