#pragma once

// What a PNG back-end does for Png.cpp: pixels in and out as rows of RGBA at 8 or 16 bits per
// channel, 16-bit samples big-endian as PNG stores them. Png.cpp converts to and from worlds,
// checks text keywords and writes files; a back-end only encodes and decodes. Failures throw
// HostError with the reason alone; the caller adds the path.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "app/hostkit/Png.h"

namespace tarnu::hostkit {

struct PngRaster {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bitDepth = 8;                   // 8 or 16
  std::vector<unsigned char> pixels;  // height rows of width * 4 samples, no padding
  std::vector<PngText> text;          // tEXt, zTXt and iTXt in file order
};

// hostkit's own codec. It writes what the libpng back-end writes (RGBA, the text entries ahead
// of the image data, the same filters per level), deflating the image data with libdeflate
// where hostkit is built with it and with zlib otherwise, and reads non-interlaced files of
// every standard colour type and bit depth, expanding them as readPng promises; interlaced
// files and unknown critical chunks are refused. Every chunk's CRC is checked.
namespace zlibpng {

// scratch, when given, keeps the encoder's buffers from one image to the next.
void encode(const unsigned char* const* rows, std::uint32_t width, std::uint32_t height,
            int bitDepth, int compression, const std::vector<PngText>& text,
            std::vector<unsigned char>& out, PngScratch* scratch = nullptr);

// A whole file, signature included.
PngRaster decode(const unsigned char* data, std::size_t size);

}  // namespace zlibpng

// The libpng codec, where libpng is installed.
namespace libpngcodec {

void encode(const unsigned char* const* rows, std::uint32_t width, std::uint32_t height,
            int bitDepth, int compression, const std::vector<PngText>& text,
            std::vector<unsigned char>& out);

// The file positioned after its signature.
PngRaster decode(std::FILE* file);

}  // namespace libpngcodec

}  // namespace tarnu::hostkit
