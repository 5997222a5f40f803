#pragma once

// A 128-bit digest of values and arrays, fast enough to run over a grid's worth of floats on
// every render. Not cryptographic: it names simulation inputs, which no one crafts to collide.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace tarnu {

struct Digest128 {
  uint64_t lo = 0;
  uint64_t hi = 0;
  friend bool operator==(const Digest128&, const Digest128&) = default;
};

class Digester {
 public:
  Digester() = default;

  // Adds a plain value by its bytes. Floats count by their bits: 0.0 and -0.0 differ, as they
  // may in a result.
  template <typename T>
  Digester& value(const T& v) {
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>, "plain values only");
    static_assert(sizeof(T) <= 8, "one word a value");
    if constexpr (std::is_same_v<T, bool>) {
      word(v ? 1u : 0u);
    } else {
      uint64_t w = 0;
      std::memcpy(&w, &v, sizeof v);
      word(w);
    }
    return *this;
  }

  // Adds the length and then the bytes of an array.
  Digester& bytes(const void* data, std::size_t count);

  template <typename T>
  Digester& array(const std::vector<T>& v) {
    static_assert(std::is_arithmetic_v<T>, "plain values only");
    return bytes(v.data(), v.size() * sizeof(T));
  }

  Digest128 finish() const;

 private:
  void word(uint64_t w);

  // Four xxHash64-style lanes; four words a round keep the multipliers busy side by side.
  uint64_t lane_[4] = {0x60ea27eeadc0b5d6ull, 0xc2b2ae3d27d4eb4full, 0x0ull, 0x61c8864e7a143579ull};
  uint64_t total_ = 0;
};

}  // namespace tarnu
