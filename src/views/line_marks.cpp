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

// The quotation marks and line feeds of one 64-byte block, one bit per byte.
struct Block {
  std::uint64_t quotes = 0;
  std::uint64_t feeds = 0;
};

// One block's quotation marks applied, up to the line feed when it holds one: then true, with
// the feed's place set. Before the feed's block the text past the line stands in for the
// line's end: no pattern holds a line feed, so none is found across it.
bool take_block(LineMarks& marks, std::string_view text, std::size_t i, Block block, std::size_t& feed) {
  if (block.feeds == 0) {
    quotes_in(marks, text, i, block.quotes);
    return false;
  }
  auto at = static_cast<unsigned>(__builtin_ctzll(block.feeds));
  feed = i + at;
  quotes_in(marks, text.substr(0, feed), i, block.quotes & ((std::uint64_t{1} << at) - 1));
  return true;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) std::uint64_t mask_32(__m256i bytes, char c) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(c))));
}

// Sixty-four bytes at a time, up to the last whole block or (with `to_feed`) the block that
// holds the first line feed: long texts hold few quotation marks, so most blocks are passed
// with a few compares. Gives where the blocks end.
__attribute__((target("avx2"))) std::size_t blocks_avx2(LineMarks& marks, std::string_view text, bool to_feed,
                                                        std::size_t& feed) {
  std::size_t i = 0;
  for (; i + 64 <= text.size(); i += 64) {
    __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + i));
    __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + i + 32));
    Block block{.quotes = mask_32(low, '"') | mask_32(high, '"') << 32,
                .feeds = to_feed ? mask_32(low, '\n') | mask_32(high, '\n') << 32 : 0};
    if (take_block(marks, text, i, block, feed)) return i;
  }
  return i;
}

std::uint64_t mask_16(const char* p, char c) {
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
}

std::uint64_t mask_64(const char* p, char c) {
  return mask_16(p, c) | mask_16(p + 16, c) << 16 | mask_16(p + 32, c) << 32 | mask_16(p + 48, c) << 48;
}

std::size_t blocks_sse2(LineMarks& marks, std::string_view text, bool to_feed, std::size_t& feed) {
  std::size_t i = 0;
  for (; i + 64 <= text.size(); i += 64) {
    Block block{.quotes = mask_64(text.data() + i, '"'), .feeds = to_feed ? mask_64(text.data() + i, '\n') : 0};
    if (take_block(marks, text, i, block, feed)) return i;
  }
  return i;
}

bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
const bool kHasAvx2 = has_avx2();

std::size_t blocks(LineMarks& marks, std::string_view text, bool to_feed, std::size_t& feed) {
  return kHasAvx2 ? blocks_avx2(marks, text, to_feed, feed) : blocks_sse2(marks, text, to_feed, feed);
}
#else
std::size_t blocks(LineMarks&, std::string_view, bool, std::size_t&) { return 0; }
#endif

}  // namespace

LineMarks line_marks(std::string_view line) {
  LineMarks marks;
  std::size_t feed = std::string_view::npos;
  for (std::size_t i = blocks(marks, line, false, feed); i < line.size(); ++i) {
    if (line[i] == '"') quote_at(marks, line, i);
  }
  return marks;
}

FedLine line_marks_to_feed(std::string_view text) {
  FedLine fed;
  std::size_t i = blocks(fed.marks, text, true, fed.feed);
  if (fed.feed != std::string_view::npos) return fed;
  for (; i < text.size(); ++i) {
    if (text[i] == '\n') {
      fed.feed = i;
      return fed;
    }
    if (text[i] == '"') quote_at(fed.marks, text, i);
  }
  return fed;
}

}  // namespace tv::views
