#include "views/line_marks.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tv::views {
namespace {

constexpr std::string_view kTimestamp = "\"timestamp\":\"";
constexpr std::string_view kUpdatePlan = "update_plan";

void set(LineMarks& marks, Mark mark) { marks.found |= 1u << static_cast<std::uint32_t>(mark); }

bool at(std::string_view line, std::size_t q, std::string_view pattern) {
  return line.size() - q >= pattern.size() && std::memcmp(line.data() + q, pattern.data(), pattern.size()) == 0;
}

void test(LineMarks& marks, std::string_view line, std::size_t q, std::string_view pattern, Mark mark) {
  if (at(line, q, pattern)) set(marks, mark);
}

// The patterns that can sit at the quotation mark q: those ending in it ("update_plan") and
// those starting with it, told apart by the byte after it.
void quote_at(LineMarks& marks, std::string_view line, std::size_t q) {
  if (q >= kUpdatePlan.size() && line[q - 1] == 'n' &&
      std::memcmp(line.data() + q - kUpdatePlan.size(), kUpdatePlan.data(), kUpdatePlan.size()) == 0) {
    set(marks, Mark::updatePlan);
  }
  if (q + 1 >= line.size()) return;
  switch (line[q + 1]) {
    case 't':
      test(marks, line, q, "\"type\":\"assistant\"", Mark::typeAssistant);
      test(marks, line, q, "\"type\":\"user\"", Mark::typeUser);
      test(marks, line, q, "\"tool_result\"", Mark::toolResult);
      if (at(line, q, kTimestamp)) marks.timestamp = q;
      break;
    case 'r':
      test(marks, line, q, "\"role\":\"assistant\"", Mark::roleAssistant);
      test(marks, line, q, "\"role\":\"user\"", Mark::roleUser);
      break;
    case 'c':
      test(marks, line, q, "\"customTitle\"", Mark::customTitle);
      test(marks, line, q, "\"cwd\"", Mark::cwdKey);
      break;
    case 'g':
      test(marks, line, q, "\"gitBranch\"", Mark::gitBranchKey);
      break;
    case 's':
      if (!at(line, q, "\"sessionId\"")) break;
      set(marks, marks.has(Mark::sessionIdKey) ? Mark::sessionIdTwice : Mark::sessionIdKey);
      if (marks.sessionId == std::string_view::npos) marks.sessionId = q;
      break;
    case 'a':
      test(marks, line, q, "\"aiTitle\"", Mark::aiTitle);
      break;
    case 'i':
      test(marks, line, q, "\"isSidechain\":true", Mark::sidechain);
      test(marks, line, q, "\"is_error\":true", Mark::isError);
      test(marks, line, q, "\"isMeta\":true", Mark::isMeta);
      test(marks, line, q, "\"isCompactSummary\":true", Mark::compactSummary);
      test(marks, line, q, "\"isApiErrorMessage\":true", Mark::apiError);
      break;
    case 'n':
      if (!at(line, q, "\"name\":\"")) break;
      set(marks, Mark::name);
      test(marks, line, q, "\"name\":\"AskUserQuestion\"", Mark::askUserQuestion);
      test(marks, line, q, "\"name\":\"TodoWrite\"", Mark::todoWrite);
      test(marks, line, q, "\"name\":\"TaskCreate\"", Mark::taskCreate);
      test(marks, line, q, "\"name\":\"TaskUpdate\"", Mark::taskUpdate);
      break;
    default:
      break;
  }
}

#if defined(__SSE2__)
std::uint64_t quotes_in_16(const char* p, __m128i quote) {
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, quote)));
}
#endif

}  // namespace

LineMarks line_marks(std::string_view line) {
  LineMarks marks;
  const char* p = line.data();
  const std::size_t n = line.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixty-four bytes at a time: long texts hold few quotation marks, so most blocks are passed
  // with four compares.
  const __m128i quote = _mm_set1_epi8('"');
  for (; i + 64 <= n; i += 64) {
    std::uint64_t places = quotes_in_16(p + i, quote) | quotes_in_16(p + i + 16, quote) << 16 |
                           quotes_in_16(p + i + 32, quote) << 32 | quotes_in_16(p + i + 48, quote) << 48;
    for (; places != 0; places &= places - 1) quote_at(marks, line, i + static_cast<std::size_t>(__builtin_ctzll(places)));
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == '"') quote_at(marks, line, i);
  }
  return marks;
}

}  // namespace tv::views
