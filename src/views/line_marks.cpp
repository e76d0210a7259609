#include "views/line_marks.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tv::views {
namespace {

// A pattern with its first eight bytes as one word (and the mask of those it has), so that most
// places are told apart by one compare of the eight bytes at the quotation mark.
struct Pattern {
  std::string_view text;
  std::uint64_t head = 0;
  std::uint64_t mask = 0;
};

constexpr Pattern pattern(std::string_view text) {
  std::array<unsigned char, 8> head{};
  std::array<unsigned char, 8> mask{};
  for (std::size_t i = 0; i < head.size() && i < text.size(); ++i) {
    head[i] = static_cast<unsigned char>(text[i]);
    mask[i] = 0xff;
  }
  return Pattern{.text = text, .head = std::bit_cast<std::uint64_t>(head), .mask = std::bit_cast<std::uint64_t>(mask)};
}

constexpr Pattern kTypeAssistant = pattern("\"type\":\"assistant\"");
constexpr Pattern kTypeUser = pattern("\"type\":\"user\"");
constexpr Pattern kToolResult = pattern("\"tool_result\"");
constexpr Pattern kTimestamp = pattern("\"timestamp\":\"");
constexpr Pattern kRoleAssistant = pattern("\"role\":\"assistant\"");
constexpr Pattern kRoleUser = pattern("\"role\":\"user\"");
constexpr Pattern kCustomTitle = pattern("\"customTitle\"");
constexpr Pattern kCwd = pattern("\"cwd\"");
constexpr Pattern kGitBranch = pattern("\"gitBranch\"");
constexpr Pattern kSessionId = pattern("\"sessionId\"");
constexpr Pattern kAiTitle = pattern("\"aiTitle\"");
constexpr Pattern kSidechain = pattern("\"isSidechain\":true");
constexpr Pattern kIsError = pattern("\"is_error\":true");
constexpr Pattern kIsMeta = pattern("\"isMeta\":true");
constexpr Pattern kCompactSummary = pattern("\"isCompactSummary\":true");
constexpr Pattern kApiError = pattern("\"isApiErrorMessage\":true");
constexpr Pattern kName = pattern("\"name\":\"");
constexpr Pattern kAskUserQuestion = pattern("\"name\":\"AskUserQuestion\"");
constexpr Pattern kTodoWrite = pattern("\"name\":\"TodoWrite\"");
constexpr Pattern kTaskCreate = pattern("\"name\":\"TaskCreate\"");
constexpr Pattern kTaskUpdate = pattern("\"name\":\"TaskUpdate\"");
constexpr std::string_view kUpdatePlan = "update_plan";

void set(LineMarks& marks, Mark mark) { marks.found |= 1u << static_cast<std::uint32_t>(mark); }

// The eight bytes from q, zeros past the line's end (no pattern holds a zero byte).
std::uint64_t word_at(std::string_view line, std::size_t q) {
  std::uint64_t word = 0;
  if (line.size() - q >= 8) {
    std::memcpy(&word, line.data() + q, 8);
  } else {
    std::memcpy(&word, line.data() + q, line.size() - q);
  }
  return word;
}

bool at(std::string_view line, std::size_t q, std::uint64_t word, const Pattern& p) {
  if ((word & p.mask) != p.head) return false;
  if (p.text.size() <= 8) return true;
  return line.size() - q >= p.text.size() && std::memcmp(line.data() + q + 8, p.text.data() + 8, p.text.size() - 8) == 0;
}

void test(LineMarks& marks, std::string_view line, std::size_t q, std::uint64_t word, const Pattern& p, Mark mark) {
  if (at(line, q, word, p)) set(marks, mark);
}

// The patterns that can sit at the quotation mark q: those ending in it ("update_plan") and
// those starting with it, told apart by the byte after it.
// A pattern starts at a quotation mark followed by one of these.
bool may_start(char next) { return next >= 'a' && next <= 't'; }

void quote_at(LineMarks& marks, std::string_view line, std::size_t q) {
  if (q >= kUpdatePlan.size() && line[q - 1] == 'n' &&
      std::memcmp(line.data() + q - kUpdatePlan.size(), kUpdatePlan.data(), kUpdatePlan.size()) == 0) {
    set(marks, Mark::updatePlan);
  }
  if (q + 1 >= line.size()) return;
  const char next = line[q + 1];
  if (!may_start(next)) return;
  const std::uint64_t word = word_at(line, q);
  switch (next) {
    case 't':
      test(marks, line, q, word, kTypeAssistant, Mark::typeAssistant);
      test(marks, line, q, word, kTypeUser, Mark::typeUser);
      test(marks, line, q, word, kToolResult, Mark::toolResult);
      if (at(line, q, word, kTimestamp)) marks.timestamp = q;
      break;
    case 'r':
      test(marks, line, q, word, kRoleAssistant, Mark::roleAssistant);
      test(marks, line, q, word, kRoleUser, Mark::roleUser);
      break;
    case 'c':
      test(marks, line, q, word, kCustomTitle, Mark::customTitle);
      test(marks, line, q, word, kCwd, Mark::cwdKey);
      break;
    case 'g':
      test(marks, line, q, word, kGitBranch, Mark::gitBranchKey);
      break;
    case 's':
      if (!at(line, q, word, kSessionId)) break;
      set(marks, marks.has(Mark::sessionIdKey) ? Mark::sessionIdTwice : Mark::sessionIdKey);
      if (marks.sessionId == std::string_view::npos) marks.sessionId = q;
      break;
    case 'a':
      test(marks, line, q, word, kAiTitle, Mark::aiTitle);
      break;
    case 'i':
      test(marks, line, q, word, kSidechain, Mark::sidechain);
      test(marks, line, q, word, kIsError, Mark::isError);
      test(marks, line, q, word, kIsMeta, Mark::isMeta);
      test(marks, line, q, word, kCompactSummary, Mark::compactSummary);
      test(marks, line, q, word, kApiError, Mark::apiError);
      break;
    case 'n':
      if (!at(line, q, word, kName)) break;
      set(marks, Mark::name);
      test(marks, line, q, word, kAskUserQuestion, Mark::askUserQuestion);
      test(marks, line, q, word, kTodoWrite, Mark::todoWrite);
      test(marks, line, q, word, kTaskCreate, Mark::taskCreate);
      test(marks, line, q, word, kTaskUpdate, Mark::taskUpdate);
      break;
    default:
      break;
  }
}

// The quotation marks of a block, which starts past the line's first byte and ends before its
// last: most are closing ones that neither start nor end a pattern, passed over here.
void quotes_in(LineMarks& marks, std::string_view line, std::size_t from, std::uint64_t places) {
  for (; places != 0; places &= places - 1) {
    std::size_t q = from + static_cast<std::size_t>(__builtin_ctzll(places));
    if (q == 0 || q + 1 >= line.size() || line[q - 1] == 'n' || may_start(line[q + 1])) quote_at(marks, line, q);
  }
}

// Sixty-four bytes at a time, up to the last whole block: long texts hold few quotation marks,
// so most blocks are passed with a few compares. Gives where the blocks end.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) std::size_t blocks_avx2(LineMarks& marks, std::string_view line) {
  const char* p = line.data();
  const __m256i quote = _mm256_set1_epi8('"');
  std::size_t i = 0;
  for (; i + 64 <= line.size(); i += 64) {
    __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    std::uint64_t places = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, quote))) |
                           static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, quote)))) << 32;
    quotes_in(marks, line, i, places);
  }
  return i;
}

std::uint64_t quotes_in_16(const char* p, __m128i quote) {
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, quote)));
}

std::size_t blocks_sse2(LineMarks& marks, std::string_view line) {
  const char* p = line.data();
  const __m128i quote = _mm_set1_epi8('"');
  std::size_t i = 0;
  for (; i + 64 <= line.size(); i += 64) {
    std::uint64_t places = quotes_in_16(p + i, quote) | quotes_in_16(p + i + 16, quote) << 16 |
                           quotes_in_16(p + i + 32, quote) << 32 | quotes_in_16(p + i + 48, quote) << 48;
    quotes_in(marks, line, i, places);
  }
  return i;
}

bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
const bool kHasAvx2 = has_avx2();

std::size_t blocks(LineMarks& marks, std::string_view line) {
  return kHasAvx2 ? blocks_avx2(marks, line) : blocks_sse2(marks, line);
}
#else
std::size_t blocks(LineMarks&, std::string_view) { return 0; }
#endif

}  // namespace

LineMarks line_marks(std::string_view line) {
  LineMarks marks;
  for (std::size_t i = blocks(marks, line); i < line.size(); ++i) {
    if (line[i] == '"') quote_at(marks, line, i);
  }
  return marks;
}

}  // namespace tv::views
