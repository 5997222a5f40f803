#pragma once

// The PNG writer's fastest compressing level: raw deflate whose only matches are runs of one
// byte (distance 1), the matches zlib's run-length strategy looks for, coded with a Huffman table
// of each block's own. Filtered ink frames are mostly such runs (transparent surroundings and
// flat ink after the Sub filter), and a coder that looks for nothing else can go through them
// word by word.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnu::hostkit {

// Appends data as one complete raw deflate stream (final block included) to out.
void runDeflate(const unsigned char* data, std::size_t size, std::vector<unsigned char>& out);

// Code lengths of at most maxLength bits for symbols of the given counts, each used symbol at
// least 1, unused 0; a prefix code whose lengths fill the code space when two or more symbols
// are used.
void limitedCodeLengths(const std::uint32_t* counts, int symbols, int maxLength,
                        std::uint8_t* lengths);

}  // namespace tarnu::hostkit
