/*
 * Round-trips byte strings through runDeflate and zlib's raw inflate, so zlib judges whether the
 * streams are valid, then bounds the output size for zeros and noise. The second test calls
 * limitedCodeLengths directly with symbol counts and checks the properties a complete,
 * length-limited prefix code must have. The random inputs come from a fixed seed, so a failure
 * repeats.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/hostkit/RunDeflate.h"

namespace tarnu::hostkit {
namespace {

using Bytes = std::vector<unsigned char>;

// zlib's raw inflate of a whole stream; fails the test unless the stream ends exactly there.
Bytes inflateRaw(const Bytes& deflated, std::size_t expectedSize) {
  z_stream z{};
  // Negative window bits select raw deflate, with no zlib header or checksum, and a 32 KiB window.
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  // The 16 spare bytes let a stream that inflates too long show up as a size mismatch, and give
  // inflate a non-null buffer when the expected size is 0.
  Bytes out(expectedSize + 16);
  z.next_in = const_cast<unsigned char*>(deflated.data());
  z.avail_in = static_cast<uInt>(deflated.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  EXPECT_EQ(status, Z_STREAM_END) << (z.msg ? z.msg : "");
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the final block";
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// Run lengths are 1 to longest; the last run may overshoot, so the result is trimmed to size.
Bytes runs(std::mt19937& rng, std::size_t size, unsigned longest) {
  Bytes data;
  while (data.size() < size) {
    const auto value = static_cast<unsigned char>(rng() % 4 == 0 ? 0 : rng());
    data.insert(data.end(), 1 + rng() % longest, value);
  }
  data.resize(size);
  return data;
}

TEST(RunDeflate, ZlibInflatesEveryStreamToItsInput) {
  std::mt19937 rng(7);
  // A run can be coded as one literal and a match of the rest: 259 equal bytes leave 258,
  // deflate's longest match, and 260 leave one more than fits.
  std::vector<std::pair<std::string, Bytes>> cases = {
      {"empty", {}},
      {"one byte", {42}},
      {"two equal", {9, 9}},
      {"run of three after a byte", {1, 1, 1, 1}},
      {"run of 258", Bytes(259, 200)},
      {"run of 259", Bytes(260, 200)},
      {"a megabyte of zeros", Bytes(std::size_t{1} << 20, 0)},
  };
  Bytes noise(300000);
  for (unsigned char& b : noise) b = static_cast<unsigned char>(rng());
  cases.emplace_back("noise over several blocks", noise);
  cases.emplace_back("short runs", runs(rng, 500000, 6));
  cases.emplace_back("long runs", runs(rng, 500000, 2000));
  Bytes ramp(70000);
  // Each value appears three times, leaving two repeats after the literal, one short of deflate's
  // shortest match.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<unsigned char>(i / 3);
  cases.emplace_back("steps of three", ramp);
  for (const auto& [name, data] : cases) {
    Bytes deflated = {0xAB};  // appended after what is there
    runDeflate(data.data(), data.size(), deflated);
    ASSERT_EQ(deflated.front(), 0xAB) << name;
    deflated.erase(deflated.begin());
    EXPECT_EQ(inflateRaw(deflated, data.size()), data) << name;
  }
  // Runs shrink; noise grows by little.
  Bytes zeros(std::size_t{1} << 20, 0), out;
  runDeflate(zeros.data(), zeros.size(), out);
  EXPECT_LT(out.size(), zeros.size() / 100);
  out.clear();
  runDeflate(noise.data(), noise.size(), out);
  EXPECT_LT(out.size(), noise.size() + noise.size() / 50);
}

TEST(RunDeflate, CodeLengthsFillTheCodeSpaceWithinTheLimit) {
  struct Case {
    std::string name;
    std::vector<std::uint32_t> counts;
    int maxLength;
  };
  // Fibonacci counts give the most lopsided Huffman tree: 30 symbols would need 29 bits
  // unrestricted, so the limit must take effect.
  std::vector<std::uint32_t> fibonacci = {1, 1};
  while (fibonacci.size() < 30) fibonacci.push_back(fibonacci.end()[-1] + fibonacci.end()[-2]);
  std::vector<std::uint32_t> sparse(286, 0);
  sparse[3] = 5;
  sparse[256] = 1;
  sparse[280] = 100;
  const std::vector<Case> cases = {
      {"fibonacci, 15 bits", fibonacci, 15},
      {"fibonacci, 7 bits", std::vector<std::uint32_t>(fibonacci.begin(), fibonacci.begin() + 19),
       7},
      {"equal", std::vector<std::uint32_t>(286, 3), 15},
      {"sparse", sparse, 15},
      {"two", {0, 4, 0, 9}, 7},
  };
  for (const Case& c : cases) {
    // The filler 99 exceeds both limits, so an entry left unwritten fails the checks.
    std::vector<std::uint8_t> lengths(c.counts.size(), 99);
    limitedCodeLengths(c.counts.data(), static_cast<int>(c.counts.size()), c.maxLength,
                       lengths.data());
    double kraft = 0;
    for (std::size_t s = 0; s < c.counts.size(); ++s) {
      EXPECT_EQ(lengths[s] == 0, c.counts[s] == 0) << c.name << " symbol " << s;
      EXPECT_LE(lengths[s], c.maxLength) << c.name;
      // Lengths 1, 2, 2 give 0.5 + 0.25 + 0.25 = 1: no code is left unused or assigned twice.
      if (lengths[s] != 0) kraft += 1.0 / double(std::uint64_t{1} << lengths[s]);
      // A more frequent symbol never has the longer code.
      for (std::size_t t = 0; t < c.counts.size(); ++t) {
        if (c.counts[t] > c.counts[s] && c.counts[s] != 0) {
          EXPECT_LE(lengths[t], lengths[s]) << c.name << " symbols " << t << ", " << s;
        }
      }
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0) << c.name;
  }
  // A lone symbol still needs one bit, which fills only half the code space, so it cannot join the
  // table above.
  std::uint32_t one[3] = {0, 8, 0};
  std::uint8_t lengths[3];
  limitedCodeLengths(one, 3, 15, lengths);
  EXPECT_EQ(lengths[1], 1);
  EXPECT_EQ(lengths[0] + lengths[2], 0);
}

}  // namespace
}  // namespace tarnu::hostkit
