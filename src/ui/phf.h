#pragma once
// Perfect hashing of byte keys: SipHash-1-3 (128-bit, key words 0 and a seed) picks a
// displacement pair, and the pair places the key in its own slot.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tv::ui {

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

struct SipRounds {
  unsigned compression = 0;
  unsigned finalization = 0;
};
inline constexpr SipRounds kSipHash13{1, 3};

// The two 64-bit output words, read little-endian in output order.
struct Sip128 {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
};

// Nothing when the crypto library offers no SipHash.
std::optional<Sip128> siphash128(std::uint64_t k0, std::uint64_t k1, std::string_view data,
                                 SipRounds rounds = kSipHash13);

struct PhfHashes {
  std::uint32_t g = 0;   // upper half of the first word: chooses the displacement pair
  std::uint32_t f1 = 0;  // lower half of the first word
  std::uint32_t f2 = 0;  // lower half of the second word
};

std::optional<PhfHashes> phf_hashes(std::uint64_t seed, std::string_view key);

// Slot of a key among `entries` slots; `pairs` and `entries` must not be empty or zero.
std::uint32_t phf_slot(const PhfHashes& hashes, std::span<const Displacement> pairs,
                       std::size_t entries);

// The one entry that may hold `key`, if it does.
template <class Entry>
const Entry* phf_find(std::uint64_t seed, std::span<const Displacement> pairs,
                      std::span<const Entry> entries, std::string_view key) {
  if (entries.empty() || pairs.empty()) return nullptr;
  auto hashes = phf_hashes(seed, key);
  if (!hashes) return nullptr;
  const Entry& entry = entries[phf_slot(*hashes, pairs, entries.size())];
  return entry.key == key ? &entry : nullptr;
}

struct PhfLayout {
  std::uint64_t seed = 0;
  std::vector<Displacement> pairs;
  std::vector<std::size_t> order;  // order[slot] = index of the key stored there
};

// One displacement pair per five keys, as few as still place every key quickly.
Result<PhfLayout> build_phf(std::span<const std::string> keys);

}  // namespace tv::ui
