#pragma once

// Reads a fuzzer's bytes as the values a host can hold: mostly ordinary ones, often the hostile
// ones (NaN, infinities, denormals, huge and negative numbers, raw bit patterns). Once the bytes
// run out every read gives zero, so any input is a complete case.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

namespace tarnu::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  template <typename T>
  T take() {
    T value{};
    const std::size_t n = std::min(sizeof(T), size_ - pos_);
    if (n > 0) std::memcpy(&value, data_ + pos_, n);
    pos_ += n;
    return value;
  }

  uint8_t byte() { return take<uint8_t>(); }
  bool flag() { return (byte() & 1) != 0; }

  // lo..hi inclusive, from two bytes.
  int32_t intIn(int32_t lo, int32_t hi) {
    const auto span = static_cast<uint32_t>(hi - lo) + 1u;
    return lo + static_cast<int32_t>(take<uint16_t>() % span);
  }

  // A value in [lo, hi] most of the time, else a hostile one.
  double hostileDouble(double lo, double hi) {
    const uint8_t kind = byte();
    switch (kind % 8) {
      case 0:
      case 1:
      case 2:
      case 3:
        return lo + (hi - lo) * (take<uint16_t>() / 65535.0);
      case 4:
        return special(byte());
      case 5:
        return take<double>();
      case 6:
        return (kind & 0x10) ? hi : lo;
      default:
        return (take<int16_t>() / 16.0) * ((kind & 0x20) ? 1e6 : 1.0);
    }
  }

  float hostileFloat(float lo, float hi) {
    const uint8_t kind = byte();
    switch (kind % 6) {
      case 0:
      case 1:
      case 2:
        return lo + (hi - lo) * static_cast<float>(take<uint16_t>() / 65535.0);
      case 3:
        return static_cast<float>(special(byte()));
      case 4:
        return take<float>();
      default:
        return static_cast<float>(take<int16_t>()) / 64.0f;
    }
  }

  // An item number near 1..count, else any 32-bit value.
  int32_t hostilePopup(int32_t count) {
    const uint8_t kind = byte();
    if (kind % 4 != 3) return intIn(1, count);
    if (kind & 0x10) return intIn(-2, count + 2);
    return take<int32_t>();
  }

  std::size_t remaining() const { return size_ - pos_; }

  std::vector<uint8_t> bytes(std::size_t n) {
    n = std::min(n, remaining());
    std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return out;
  }

 private:
  static double special(uint8_t which) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double table[] = {
        std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::quiet_NaN(),
        inf,
        -inf,
        0.0,
        -0.0,
        std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::min(),
        static_cast<double>(std::numeric_limits<float>::denorm_min()),
        std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::max(),
        1e300,
        -1e300,
        3.5e38,  // beyond float
        -3.5e38,
        1e10,
        -1e10,
        2147483648.0,
        -2147483649.0,
        4294967296.0,
        1e-300,
        -1.0,
        1e6,
    };
    return table[which % (sizeof(table) / sizeof(table[0]))];
  }

  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace tarnu::fuzz
