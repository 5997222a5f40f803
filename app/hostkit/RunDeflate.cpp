/*
 * Turns bytes into a raw deflate stream whose matches are repeats of the preceding byte.
 * runDeflate cuts the input into blocks of tokens; writeBlock counts them, gets code lengths from
 * limitedCodeLengths, turns those into codes with canonicalCodes, and sends the tables ahead of
 * the tokens. One BitWriter serves all blocks, since a deflate block need not start on a byte
 * boundary. Room must be reserved before bits are put, and finish must come last, because until
 * then the output vector is longer than the stream.
 */
#include "app/hostkit/RunDeflate.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tarnu::hostkit {

namespace {

constexpr int kLiteralSymbols = 286;
constexpr int kEndOfBlock = 256;
constexpr int kMaxRun = 258;
// Tokens of one block: its table pays for itself many times over, and follows the image's
// changes from region to region.
constexpr std::size_t kBlockTokens = std::size_t{1} << 16;
constexpr std::array<int, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                  11, 4,  12, 3, 13, 2, 14, 1, 15};

// The length symbol, its extra bits and their value for every run length 3 .. 258.
struct LengthCode {
  std::uint16_t symbol;
  std::uint8_t extraBits;
  std::uint8_t extra;
};

// Entry 20 comes from base 19 with two extra bits: symbol 269, extra value 1. Base 227 with five
// extra bits also reaches 258, but the later code 28 overwrites that entry with symbol 285 and no
// extra bits. Entries 0 to 2 stay zero and must not be looked up.
constexpr std::array<LengthCode, kMaxRun + 1> kLengthCodes = [] {
  constexpr int kBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  constexpr int kExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                            2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  std::array<LengthCode, kMaxRun + 1> table{};
  for (int code = 0; code < 29; ++code) {
    const int last = code == 28 ? 258 : kBase[code] + (1 << kExtra[code]) - 1;
    for (int length = kBase[code]; length <= last && length <= kMaxRun; ++length) {
      table[static_cast<std::size_t>(length)] = {static_cast<std::uint16_t>(257 + code),
                                                 static_cast<std::uint8_t>(kExtra[code]),
                                                 static_cast<std::uint8_t>(length - kBase[code])};
    }
  }
  return table;
}();

class BitWriter {
 public:
  explicit BitWriter(std::vector<unsigned char>& out) : out_(out) {}

  // Room for `bytes` more bytes of output.
  void reserve(std::size_t bytes) {
    // The vector's size serves as capacity here, and used_ marks the real end. The 8 spare bytes
    // cover bits still waiting from earlier puts; put itself does not check for room.
    if (out_.size() - used_ < bytes + 8) out_.resize(used_ + bytes + 8 + out_.size() / 2);
  }
  // n <= 32 bits, least significant first.
  void put(std::uint32_t value, int n) {
    // count_ is below 32 on entry, so 32 more bits fit in the 64. value must have no bits set from
    // n upward, or they would be ORed into what follows.
    bits_ |= std::uint64_t{value} << count_;
    count_ += n;
    if (count_ >= 32) {
      unsigned char* p = out_.data() + used_;
      for (int k = 0; k < 4; ++k) p[k] = static_cast<unsigned char>(bits_ >> (8 * k));
      used_ += 4;
      bits_ >>= 32;
      count_ -= 32;
    }
  }
  void finish() {
    // Up to 31 bits may be waiting. The last byte is padded with zero bits and count_ may end
    // below zero, so nothing can be put afterwards.
    reserve(8);
    while (count_ > 0) {
      out_[used_++] = static_cast<unsigned char>(bits_);
      bits_ >>= 8;
      count_ -= 8;
    }
    out_.resize(used_);
  }

 private:
  std::vector<unsigned char>& out_;
  std::size_t used_ = out_.size();
  std::uint64_t bits_ = 0;
  int count_ = 0;
};

// Canonical codes of the lengths, bit-reversed for the least-significant-first stream.
void canonicalCodes(const std::uint8_t* lengths, int symbols, std::uint16_t* codes) {
  // Lengths 1, 2, 2 give next[1] = 0 and next[2] = 2, so the codes are 0, 10 and 11 in binary,
  // stored reversed as 0, 01 and 11. Lengths must be below 16.
  int perLength[16] = {};
  for (int s = 0; s < symbols; ++s) ++perLength[lengths[s]];
  perLength[0] = 0;
  int next[16] = {};
  for (int length = 1, code = 0; length < 16; ++length) {
    code = (code + perLength[length - 1]) << 1;
    next[length] = code;
  }
  for (int s = 0; s < symbols; ++s) {
    const int length = lengths[s];
    if (length == 0) continue;
    std::uint32_t code = static_cast<std::uint32_t>(next[length]++);
    std::uint32_t reversed = 0;
    for (int b = 0; b < length; ++b, code >>= 1) reversed = (reversed << 1) | (code & 1u);
    codes[s] = static_cast<std::uint16_t>(reversed);
  }
}

// Bytes from p equal to b, at most limit.
std::size_t runOf(const unsigned char* p, unsigned char b, std::size_t limit) {
  // The product repeats b in all eight bytes, so the XOR leaves zero wherever a byte equals b.
  const std::uint64_t pattern = 0x0101010101010101ull * b;
  std::size_t n = 0;
  while (n + 8 <= limit) {
    std::uint64_t word;
    std::memcpy(&word, p + n, 8);
    const std::uint64_t differ = word ^ pattern;
    if (differ != 0) {
      // Little-endian: the first differing byte is the lowest nonzero one.
      std::size_t same = 0;
      while (((differ >> (8 * same)) & 0xFF) == 0) ++same;
      return n + same;
    }
    n += 8;
  }
  while (n < limit && p[n] == b) ++n;
  return n;
}

// Code-length symbols (0 .. 18, with their extra value in the high byte) of lengths.
std::vector<std::uint16_t> codeLengthSymbols(const std::uint8_t* lengths, int count) {
  std::vector<std::uint16_t> symbols;
  // A run of 140 zeros becomes symbol 18 for 138 of them and two plain zeros. Eight 5s become a
  // plain 5, symbol 16 repeating it six times, and another plain 5.
  for (int i = 0; i < count;) {
    const std::uint8_t value = lengths[i];
    int run = 1;
    while (i + run < count && lengths[i + run] == value) ++run;
    i += run;
    if (value == 0) {
      while (run >= 11) {
        const int take = std::min(run, 138);
        symbols.push_back(static_cast<std::uint16_t>(18 | (take - 11) << 8));
        run -= take;
      }
      if (run >= 3) {
        symbols.push_back(static_cast<std::uint16_t>(17 | (run - 3) << 8));
        run = 0;
      }
    } else {
      symbols.push_back(value);
      --run;
      while (run >= 3) {
        const int take = std::min(run, 6);
        symbols.push_back(static_cast<std::uint16_t>(16 | (take - 3) << 8));
        run -= take;
      }
    }
    for (; run > 0; --run) symbols.push_back(value);
  }
  return symbols;
}

// One dynamic-Huffman block of tokens: a literal byte, or 256 + run length - 3.
void writeBlock(const std::vector<std::uint16_t>& tokens, bool last, BitWriter& bits) {
  std::uint32_t literalCounts[kLiteralSymbols] = {};
  for (const std::uint16_t t : tokens) {
    // A run token is 253 + run length, so t - 253 indexes the table by length: token 511 is a run
    // of 258.
    ++literalCounts[t < 256 ? t : kLengthCodes[static_cast<std::size_t>(t - 253)].symbol];
  }
  literalCounts[kEndOfBlock] = 1;
  std::uint8_t lengths[kLiteralSymbols + 2] = {};
  limitedCodeLengths(literalCounts, kLiteralSymbols, 15, lengths);
  int literalCount = kLiteralSymbols;
  while (literalCount > 257 && lengths[literalCount - 1] == 0) --literalCount;
  // Distance 1 is code 0; a second code of the same length completes the distance code.
  std::uint8_t* distanceLengths = lengths + literalCount;
  // These two lengths sit directly behind the kept literal lengths because the header codes both
  // tables as one sequence, in which a run may cross from one to the other. The two spare elements
  // of lengths make room when all 286 are kept.
  distanceLengths[0] = distanceLengths[1] = 1;
  std::uint16_t literalCodes[kLiteralSymbols] = {};
  canonicalCodes(lengths, literalCount, literalCodes);

  const std::vector<std::uint16_t> header = codeLengthSymbols(lengths, literalCount + 2);
  std::uint32_t headerCounts[19] = {};
  for (const std::uint16_t s : header) ++headerCounts[s & 0xFF];
  // The code-length code must be complete: a lone symbol gets a partner.
  if (std::count_if(std::begin(headerCounts), std::end(headerCounts),
                    [](std::uint32_t c) { return c != 0; }) < 2) {
    // limitedCodeLengths gives a lone symbol length 1, which leaves half the code space empty. The
    // partner gets a code but is not sent.
    ++headerCounts[(header.front() & 0xFF) == 0 ? 1 : 0];
  }
  std::uint8_t headerLengths[19] = {};
  limitedCodeLengths(headerCounts, 19, 7, headerLengths);
  std::uint16_t headerCodes[19] = {};
  canonicalCodes(headerLengths, 19, headerCodes);
  int sent = 19;
  while (sent > 4 && headerLengths[kCodeLengthOrder[static_cast<std::size_t>(sent - 1)]] == 0) {
    --sent;
  }

  bits.reserve(header.size() * 3 + 64);
  bits.put(last ? 1u : 0u, 1);
  bits.put(2, 2);
  bits.put(static_cast<std::uint32_t>(literalCount - 257), 5);
  bits.put(1, 5);  // two distance codes
  bits.put(static_cast<std::uint32_t>(sent - 4), 4);
  for (int k = 0; k < sent; ++k) {
    bits.put(headerLengths[kCodeLengthOrder[static_cast<std::size_t>(k)]], 3);
  }
  constexpr int kExtraBits[] = {2, 3, 7};  // of symbols 16, 17, 18
  for (const std::uint16_t s : header) {
    const int symbol = s & 0xFF;
    bits.put(headerCodes[symbol], headerLengths[symbol]);
    if (symbol >= 16) bits.put(static_cast<std::uint32_t>(s >> 8), kExtraBits[symbol - 16]);
  }

  // The longest token is 15 + 5 + 1 = 21 bits, within 3 bytes; the 8 leaves room for the
  // end-of-block code.
  bits.reserve(tokens.size() * 3 + 8);
  for (const std::uint16_t t : tokens) {
    if (t < 256) {
      bits.put(literalCodes[t], lengths[t]);
      continue;
    }
    const LengthCode& code = kLengthCodes[static_cast<std::size_t>(t - 253)];
    // The length's code, its extra bits, then distance code 0 in one bit.
    bits.put(literalCodes[code.symbol] | std::uint32_t{code.extra} << lengths[code.symbol],
             lengths[code.symbol] + code.extraBits + 1);
  }
  bits.put(literalCodes[kEndOfBlock], lengths[kEndOfBlock]);
}

}  // namespace

// Builds an unlimited Huffman tree inside the sorted array, shortens what is too long, then hands
// out lengths by rank. At most 2^maxLength symbols may be in use, or no code would fit, and the
// counts must sum to less than 2^32 because the keys are 32 bits. Counts 5, 1, 2 give lengths 1,
// 2, 2.
void limitedCodeLengths(const std::uint32_t* counts, int symbols, int maxLength,
                        std::uint8_t* lengths) {
  std::fill(lengths, lengths + symbols, std::uint8_t{0});
  struct Entry {
    std::uint32_t key;  // the count, then (in place) parent links and depths
    int symbol;
  };
  std::vector<Entry> a;
  for (int s = 0; s < symbols; ++s) {
    if (counts[s] != 0) a.push_back({counts[s], s});
  }
  const int n = static_cast<int>(a.size());
  if (n == 0) return;
  if (n == 1) {
    lengths[a[0].symbol] = 1;
    return;
  }
  std::sort(a.begin(), a.end(), [](const Entry& x, const Entry& y) {
    return x.key != y.key ? x.key < y.key : x.symbol < y.symbol;
  });
  // Moffat and Katajainen's in-place minimum-redundancy lengths over the ascending counts.
  a[0].key += a[1].key;
  int root = 0;
  int leaf = 2;
  // Each step joins the two smallest among the leaves not yet taken and the earlier sums. The key
  // of a sum that is used up becomes its parent's index.
  for (int next = 1; next < n - 1; ++next) {
    if (leaf >= n || a[root].key < a[leaf].key) {
      a[next].key = a[root].key;
      a[root++].key = static_cast<std::uint32_t>(next);
    } else {
      a[next].key = a[leaf++].key;
    }
    if (leaf >= n || (root < next && a[root].key < a[leaf].key)) {
      a[next].key += a[root].key;
      a[root++].key = static_cast<std::uint32_t>(next);
    } else {
      a[next].key += a[leaf++].key;
    }
  }
  a[static_cast<std::size_t>(n - 2)].key = 0;
  // A parent lies at a higher index than its children, so going down finds the parent's depth
  // already in place.
  for (int next = n - 3; next >= 0; --next) a[next].key = a[a[next].key].key + 1;
  int available = 1;
  int used = 0;
  std::uint32_t depth = 0;
  root = n - 2;
  int next = n - 1;
  // At each depth, available counts the nodes and used the inner ones. The rest are leaves,
  // written from the end so that the largest counts get the shallowest depths.
  while (available > 0) {
    while (root >= 0 && a[root].key == depth) {
      ++used;
      --root;
    }
    while (available > used) {
      a[next--].key = depth;
      --available;
    }
    available = 2 * used;
    ++depth;
    used = 0;
  }

  // Lengths over the limit move up to it, and codes move down a level until the code space
  // is exactly full again.
  std::uint32_t perLength[33] = {};
  for (const Entry& e : a) ++perLength[std::min<std::uint32_t>(e.key, 32)];
  for (int length = maxLength + 1; length <= 32; ++length) {
    perLength[maxLength] += perLength[length];
    perLength[length] = 0;
  }
  std::uint64_t total = 0;
  for (int length = maxLength; length > 0; --length) {
    total += std::uint64_t{perLength[length]} << (maxLength - length);
  }
  while (total != (std::uint64_t{1} << maxLength)) {
    // One longest code goes and a shorter one becomes two a level deeper, so the number of codes
    // holds and total falls by 1. With limit 2, depths 1, 2, 3, 3 fold to one 1 and three 2s,
    // total 5; one pass leaves four 2s, total 4.
    --perLength[maxLength];
    for (int length = maxLength - 1; length > 0; --length) {
      if (perLength[length] != 0) {
        --perLength[length];
        perLength[length + 1] += 2;
        break;
      }
    }
    --total;
  }
  // The rarest symbols take the longest codes.
  int k = 0;
  for (int length = maxLength; length > 0; --length) {
    for (std::uint32_t j = perLength[length]; j > 0; --j) {
      lengths[a[static_cast<std::size_t>(k++)].symbol] = static_cast<std::uint8_t>(length);
    }
  }
}

void runDeflate(const unsigned char* data, std::size_t size, std::vector<unsigned char>& out) {
  BitWriter bits(out);
  if (size == 0) {  // one empty final block of the fixed code
    bits.reserve(4);
    // Ten bits in all: the final flag, block type 1 and the seven-bit end-of-block code, padded to
    // the bytes 03 00.
    bits.put(1, 1);
    bits.put(1, 2);
    bits.put(0, 7);
    bits.finish();
    return;
  }
  std::vector<std::uint16_t> tokens;
  tokens.reserve(kBlockTokens);
  std::size_t i = 0;
  while (i < size) {
    tokens.clear();
    while (i < size && tokens.size() < kBlockTokens) {
      // The first byte has no predecessor and must be a literal. A run may copy from the last byte
      // of the previous block, as deflate's window spans blocks. Five equal bytes at the start
      // become a literal and token 257, a run of 4.
      if (i > 0 && data[i] == data[i - 1]) {
        const std::size_t run =
            runOf(data + i, data[i - 1], std::min<std::size_t>(kMaxRun, size - i));
        if (run >= 3) {
          tokens.push_back(static_cast<std::uint16_t>(253 + run));
          i += run;
          continue;
        }
      }
      tokens.push_back(data[i++]);
    }
    writeBlock(tokens, i == size, bits);
  }
  bits.finish();
}

}  // namespace tarnu::hostkit
