/*
 * Folds 64-bit words into four lanes in turn and condenses them to 128 bits. Single words go
 * through word(), while bytes() runs whole blocks through an unrolled loop that leaves the same
 * state. Call order therefore affects the digest, and finish() changes nothing, so more can be
 * added afterwards.
 */
#include "render/Digest.h"

#include <bit>

namespace tarnu {
namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr uint64_t kPrime5 = 0x27D4EB2F165667C5ull;

uint64_t mixRound(uint64_t acc, uint64_t input) {
  acc += input * kPrime2;
  acc = std::rotl(acc, 31);
  return acc * kPrime1;
}

uint64_t avalanche(uint64_t h) {
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}

uint64_t load64(const unsigned char* p) {
  uint64_t w;
  // Copying allows p to have any alignment.
  std::memcpy(&w, p, sizeof w);
  return w;
}

}  // namespace

void Digester::word(uint64_t w) {
  uint64_t& lane = lane_[total_ & 3];
  lane = mixRound(lane, w);
  ++total_;
}

Digester& Digester::bytes(const void* data, std::size_t count) {
  // Hashing the length first separates a zero-padded tail from real trailing zeros.
  word(count);
  const auto* p = static_cast<const unsigned char*>(data);
  // The block loop starts at lane 0, so total_ must first reach a multiple of four. On a fresh
  // digester, 77 bytes take the length, three words, one block, two words and a 5-byte tail,
  // leaving total_ at 11.
  while (count >= 8 && (total_ & 3) != 0) {
    word(load64(p));
    p += 8;
    count -= 8;
  }
  uint64_t l0 = lane_[0], l1 = lane_[1], l2 = lane_[2], l3 = lane_[3];
  const std::size_t blocks = count / 32;
  for (std::size_t b = 0; b < blocks; ++b, p += 32) {
    l0 = mixRound(l0, load64(p));
    l1 = mixRound(l1, load64(p + 8));
    l2 = mixRound(l2, load64(p + 16));
    l3 = mixRound(l3, load64(p + 24));
  }
  lane_[0] = l0, lane_[1] = l1, lane_[2] = l2, lane_[3] = l3;
  total_ += 4 * blocks;
  count -= 32 * blocks;
  while (count >= 8) {
    word(load64(p));
    p += 8;
    count -= 8;
  }
  if (count > 0) {
    uint64_t tail = 0;
    std::memcpy(&tail, p, count);
    word(tail);
  }
  return *this;
}

Digest128 Digester::finish() const {
  const uint64_t a = std::rotl(lane_[0], 1) + std::rotl(lane_[1], 7) + std::rotl(lane_[2], 12) +
                     std::rotl(lane_[3], 18);
  const uint64_t b = std::rotl(lane_[0], 18) ^ std::rotl(lane_[1], 12) ^ std::rotl(lane_[2], 7) ^
                     std::rotl(lane_[3], 1);
  Digest128 d;
  d.lo = avalanche(a ^ (total_ * kPrime5) ^ mixRound(kPrime4, b));
  d.hi = avalanche(b + (total_ * kPrime4) + mixRound(kPrime5, a) + d.lo);
  return d;
}

}  // namespace tarnu
