/*
 * Checks the hashing, construction and lookup of a perfect hash table from the bottom up. Fixed
 * SipHash results come first, then the split into g, f1 and f2, then the arithmetic that turns
 * these and a displacement pair into a slot. build_phf gives a seed, pairs and an order; a table
 * whose entries are laid out in that order can be searched with phf_find. Builder and lookup have
 * to use the same hashes and slot arithmetic, or stored keys would no longer be found.
 */
#include "ui/phf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace tv::ui {
namespace {

// Both halves are read little-endian, so key byte 00 is the lowest byte of the first word.
constexpr std::uint64_t kK0 = 0x0706050403020100ULL;  // key bytes 00..07
constexpr std::uint64_t kK1 = 0x0f0e0d0c0b0a0908ULL;  // key bytes 08..0f

std::string counting_bytes(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(i));
  return out;
}

struct SipVector {
  SipRounds rounds;
  std::size_t length;
  std::uint64_t first;
  std::uint64_t second;
};

// Key 00..0f, message 00 01 02 ... of the given length. The 2-4 rows are the reference
// vectors; the 1-3 rows were checked against an independent implementation that reproduces them.
TEST(SipHash, MatchesKnownVectorsWordsInOutputOrder) {
  // SipHash takes its input in 8-byte words. Lengths 0 to 2 have no whole word, while 15 has one
  // and the longest possible tail of seven bytes.
  const SipVector vectors[] = {
      {{2, 4}, 0, 0xe6a825ba047f81a3ULL, 0x930255c71472f66dULL},
      {{2, 4}, 1, 0x44af996bd8c187daULL, 0x45fc229b11597634ULL},
      {{2, 4}, 2, 0xc75da4a48d227781ULL, 0xe4ff0af6de8ba3fcULL},
      {kSipHash13, 0, 0xbea58827b2bc7ee7ULL, 0x013030dd6adb62fdULL},
      {kSipHash13, 1, 0xa8edd36004376ffcULL, 0x63f02f2bcc73055eULL},
      {kSipHash13, 15, 0x6c52bdb205557ec1ULL, 0x09017e1eeccd2129ULL},
  };
  for (const auto& v : vectors) {
    auto h = siphash128(kK0, kK1, counting_bytes(v.length), v.rounds);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->first, v.first) << v.rounds.compression << "-" << v.rounds.finalization << " len "
                                 << v.length;
    EXPECT_EQ(h->second, v.second)
        << v.rounds.compression << "-" << v.rounds.finalization << " len " << v.length;
  }
}

TEST(PhfHashes, SplitsTheWordsOfSipHash13WithKeyZeroAndSeed) {
  // A seed and pairs stored in a table fit just this split. If these values change, tables built
  // earlier have to be built again.
  auto h = phf_hashes(0x0123456789abcdefULL, "/index.html");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->g, 0x1f0beca2u);
  EXPECT_EQ(h->f1, 0x39ce646fu);
  EXPECT_EQ(h->f2, 0xddc964b6u);
}

TEST(PhfSlot, PicksThePairByGAndWrapsIn32Bits) {
  // The pair is chosen by g modulo the number of pairs: 5 % 2 takes {2, 7} and 4 % 2 takes {0, 0}.
  // The wrapped sum 8 gives slot 8 % 5 = 3; the same sum kept in 64 bits would give 4, so the
  // first check tells the two apart.
  const Displacement pairs[] = {{0, 0}, {2, 7}};
  // g selects pair 1; 7 + 0xffffffff * 2 + 3 wraps to 8.
  EXPECT_EQ(phf_slot({5, 0xffffffffu, 3}, pairs, 5), 3u);
  // Pair {0, 0} cancels the 10, which leaves 3 % 5 = 3.
  EXPECT_EQ(phf_slot({4, 10, 3}, pairs, 5), 3u);
}

// The running number keeps the keys distinct, which build_phf requires; i = 8 gives
// "/assets/chunk8-Ab_9xY-1.js". The first key is the page, so n = 1 gives that key alone.
std::vector<std::string> asset_like_keys(std::size_t n) {
  std::vector<std::string> keys{"/index.html"};
  for (std::size_t i = 1; i < n; ++i) {
    keys.push_back("/assets/chunk" + std::to_string(i) + "-Ab_9xY-" + std::to_string(i % 7) +
                   ".js");
  }
  return keys;
}

TEST(BuildPhf, PlacesEveryKeyInItsOwnSlot) {
  for (std::size_t n : {1u, 2u, 5u, 6u, 37u, 160u, 500u}) {
    const auto keys = asset_like_keys(n);
    auto layout = build_phf(keys);
    ASSERT_TRUE(layout) << layout.error();
    // One pair per five keys, rounded up: 5 keys need 1 pair, 6 need 2 and 37 need 8.
    EXPECT_EQ(layout->pairs.size(), (n + 4) / 5) << n;
    ASSERT_EQ(layout->order.size(), n);
    auto sorted = layout->order;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::size_t> all(n);
    std::iota(all.begin(), all.end(), std::size_t{0});
    EXPECT_EQ(sorted, all) << "order is not a permutation for " << n << " keys";
    for (std::size_t slot = 0; slot < n; ++slot) {
      // order maps a slot to the index of its key, so hashing that key has to lead back to the
      // slot.
      auto h = phf_hashes(layout->seed, keys[layout->order[slot]]);
      ASSERT_TRUE(h);
      EXPECT_EQ(phf_slot(*h, layout->pairs, n), slot) << keys[layout->order[slot]];
    }
  }
}

TEST(BuildPhf, SameKeysGiveTheSameLayout) {
  const auto keys = asset_like_keys(40);
  auto a = build_phf(keys);
  auto b = build_phf(keys);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->seed, b->seed);
  EXPECT_EQ(a->order, b->order);
}

TEST(BuildPhf, EmptyAndDuplicateKeys) {
  // No keys is a valid input and gives an empty layout, not an error.
  auto empty = build_phf(std::vector<std::string>{});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->pairs.empty());
  EXPECT_TRUE(empty->order.empty());

  // Equal keys hash alike under any seed, so no layout could separate them; the builder has to
  // report this.
  auto twice = build_phf(std::vector<std::string>{"/a", "/b", "/a"});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "a key is given twice");
}

// The smallest entry phf_find can work with. It views the key text, so the strings have to outlive
// the table.
struct Entry {
  std::string_view key;
};

TEST(PhfFind, FindsStoredKeysOnlyByFullCompare) {
  const std::vector<std::string> keys{"/index.html", "/assets/index-AAAAAAAA.js",
                                      "/assets/index-BBBBBBBB.css"};
  auto layout = build_phf(keys);
  ASSERT_TRUE(layout);
  std::vector<Entry> entries;
  // Entries go in slot order, not in the order the keys were given; otherwise the computed slot
  // would point at the wrong entry.
  for (std::size_t index : layout->order) entries.push_back({keys[index]});
  const std::span<const Entry> table(entries);

  for (const auto& key : keys) {
    const Entry* found = phf_find(layout->seed, layout->pairs, table, key);
    ASSERT_NE(found, nullptr) << key;
    EXPECT_EQ(found->key, key);
  }

  // A key one byte away from a stored one that lands in the same slot.
  const std::string& stored = keys[1];
  const auto stored_slot = phf_slot(*phf_hashes(layout->seed, stored), layout->pairs, keys.size());
  std::string neighbour;
  for (char c = '0'; c <= 'z' && neighbour.empty(); ++c) {
    std::string candidate = stored;
    // The fourth byte from the end is the last "A" before ".js", so length and extension stay the
    // same.
    candidate[stored.size() - 4] = c;
    if (candidate != stored &&
        phf_slot(*phf_hashes(layout->seed, candidate), layout->pairs, keys.size()) == stored_slot) {
      neighbour = candidate;
    }
  }
  ASSERT_FALSE(neighbour.empty());
  EXPECT_EQ(phf_find(layout->seed, layout->pairs, table, neighbour), nullptr);
  // A stored key cut by one byte must miss too, whichever slot it falls in.
  EXPECT_EQ(phf_find(layout->seed, layout->pairs, table, stored.substr(0, stored.size() - 1)),
            nullptr);
  // An empty table gives null even with pairs from a filled one, as there is no slot to look in.
  EXPECT_EQ(phf_find(layout->seed, layout->pairs, std::span<const Entry>{}, stored), nullptr);
}

}  // namespace
}  // namespace tv::ui
