/*
 * Builds and evaluates a perfect hash that gives n distinct keys n slots with none left over.
 * build_phf tries one seed after another, hashes every key with phf_hashes, and lets place_keys
 * search for displacement pairs until one seed works. Lookup repeats the same steps through
 * phf_hashes and phf_slot, so a table is only readable with the seed, pairs and entry count it was
 * built with, and with its entries stored in the layout's order. Changing the hash or the slot
 * arithmetic invalidates existing tables.
 */
#include "ui/phf.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <memory>
#include <numeric>
#include <set>

namespace tv::ui {
namespace {

constexpr std::size_t kKeysPerPair = 5;
constexpr std::uint64_t kSeedAttempts = 10000;

struct MacFree {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

// Fetched once; a fetched algorithm may be shared by threads.
EVP_MAC* siphash_mac() {
  // A failed fetch is kept as null as well, so every later hash in the process then returns
  // nothing.
  static const std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr));
  return mac.get();
}

// Writes the lowest byte first whatever the host's byte order, so hashes match across machines.
void put_le64(unsigned char* out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint64_t get_le64(const unsigned char* in) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

// Seeds tried in turn, so the same keys always give the same table.
std::uint64_t seed_for_attempt(std::uint64_t attempt) {
  // Each step can be undone (xor-shifts and odd multipliers, modulo 2^64), so different attempts
  // never share a seed.
  std::uint64_t z = attempt + 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Equal keys hash alike under every seed and would always collide, so build_phf rejects them
// before using up its attempts.
bool has_duplicates(std::span<const std::string> keys) {
  std::set<std::string_view> seen;
  for (const auto& key : keys) {
    if (!seen.insert(key).second) return true;
  }
  return false;
}

// Places every bucket, largest first, at the first displacement that finds free slots for all
// of its keys. Nothing when some bucket cannot be placed with this seed.
std::optional<PhfLayout> place_keys(std::uint64_t seed, const std::vector<PhfHashes>& hashes,
                                    std::size_t pair_count) {
  const std::size_t n = hashes.size();
  std::vector<std::vector<std::size_t>> buckets(pair_count);
  // Must pick the bucket exactly as phf_slot picks the pair, g modulo the pair count.
  for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % pair_count].push_back(i);
  std::vector<std::size_t> bucket_order(pair_count);
  std::iota(bucket_order.begin(), bucket_order.end(), std::size_t{0});
  // Large buckets need many free slots at once, so they go first. The stable sort keeps equal
  // sizes in index order, which keeps the result repeatable.
  std::stable_sort(bucket_order.begin(), bucket_order.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() > buckets[b].size();
  });

  PhfLayout layout{seed, std::vector<Displacement>(pair_count), {}};
  std::vector<std::optional<std::size_t>> slots(n);
  // Marks the slots used by the current trial. A new generation number makes old marks stale
  // without clearing the vector, and counting from 1 keeps the initial 0 from matching.
  std::vector<std::uint64_t> tried(n, 0);
  std::uint64_t generation = 0;
  std::vector<std::uint32_t> taken;
  const auto entries = static_cast<std::uint32_t>(n);

  for (std::size_t b : bucket_order) {
    // Sizes only fall from here, so the remaining buckets are empty too and keep the pair {0, 0}.
    if (buckets[b].empty()) break;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < entries && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < entries && !placed; ++d2) {
        ++generation;
        taken.clear();
        const Displacement pair{d1, d2};
        for (std::size_t key : buckets[b]) {
          // With a single pair in the span, g modulo 1 is 0, so phf_slot uses the pair on trial.
          std::uint32_t slot = phf_slot(hashes[key], std::span(&pair, 1), n);
          // The slot belongs to an earlier bucket, or to another key of this bucket in the same
          // trial.
          if (slots[slot] || tried[slot] == generation) break;
          tried[slot] = generation;
          taken.push_back(slot);
        }
        if (taken.size() != buckets[b].size()) continue;
        // Slots are claimed only once the whole bucket fits, so a failed trial leaves nothing to
        // undo.
        for (std::size_t i = 0; i < taken.size(); ++i) slots[taken[i]] = buckets[b][i];
        layout.pairs[b] = pair;
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  // All n keys sit in different slots out of n, so every slot holds a value here.
  for (const auto& slot : slots) layout.order.push_back(*slot);
  return layout;
}

}  // namespace

std::optional<Sip128> siphash128(std::uint64_t k0, std::uint64_t k1, std::string_view data,
                                 SipRounds rounds) {
  EVP_MAC* mac = siphash_mac();
  if (mac == nullptr) return std::nullopt;
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac));
  if (!ctx) return std::nullopt;

  std::array<unsigned char, 16> key{};
  put_le64(key.data(), k0);
  put_le64(key.data() + 8, k1);
  std::size_t size = 16;
  unsigned c_rounds = rounds.compression;
  unsigned d_rounds = rounds.finalization;
  // The parameters point at the locals above, which must stay alive until EVP_MAC_init has read
  // them. The size of 16 bytes selects the 128-bit output.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  std::array<unsigned char, 16> out{};
  std::size_t out_len = 0;
  if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size()) !=
          1 ||
      EVP_MAC_final(ctx.get(), out.data(), &out_len, out.size()) != 1 || out_len != out.size()) {
    return std::nullopt;
  }
  return Sip128{get_le64(out.data()), get_le64(out.data() + 8)};
}

std::optional<PhfHashes> phf_hashes(std::uint64_t seed, std::string_view key) {
  auto h = siphash128(0, seed, key);
  if (!h) return std::nullopt;
  // A first word of 0x1122334455667788 gives g = 0x11223344 and f1 = 0x55667788; the upper half of
  // the second word is dropped.
  return PhfHashes{static_cast<std::uint32_t>(h->first >> 32), static_cast<std::uint32_t>(h->first),
                   static_cast<std::uint32_t>(h->second)};
}

std::uint32_t phf_slot(const PhfHashes& hashes, std::span<const Displacement> pairs,
                       std::size_t entries) {
  const Displacement& pair = pairs[hashes.g % pairs.size()];
  // Unsigned arithmetic wraps modulo 2^32, and that is part of the function. With d1 = 2, d2 = 1,
  // f1 = 5, f2 = 3 and 10 entries, mixed is 14 and the slot is 4.
  const std::uint32_t mixed = pair.d2 + hashes.f1 * pair.d1 + hashes.f2;
  return mixed % static_cast<std::uint32_t>(entries);
}

Result<PhfLayout> build_phf(std::span<const std::string> keys) {
  // The empty layout has no pairs; phf_find returns before phf_slot could divide by zero.
  if (keys.empty()) return PhfLayout{};
  // Slots and displacements are 32-bit, and phf_slot narrows the entry count to match.
  if (keys.size() > UINT32_MAX) return fail("too many keys for a perfect hash");
  if (has_duplicates(keys)) return fail("a key is given twice");
  // Rounds up, so 11 keys get 3 pairs and even one key gets a pair.
  const std::size_t pair_count = (keys.size() + kKeysPerPair - 1) / kKeysPerPair;

  for (std::uint64_t attempt = 0; attempt < kSeedAttempts; ++attempt) {
    const std::uint64_t seed = seed_for_attempt(attempt);
    std::vector<PhfHashes> hashes;
    for (const auto& key : keys) {
      auto h = phf_hashes(seed, key);
      if (!h) return fail("SipHash is not available");
      hashes.push_back(*h);
    }
    if (auto layout = place_keys(seed, hashes, pair_count)) return std::move(*layout);
  }
  return fail("no perfect hash found for the keys");
}

}  // namespace tv::ui
