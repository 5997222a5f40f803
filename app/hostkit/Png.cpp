/*
 * Converts between worlds, whose pixels start with alpha, and the RGBA rows a PNG back-end works
 * on, and handles the files around that. Reading checks the signature, lets the back-end chosen at
 * build time decode the rest, and unpacks the raster into a world. Writing packs the world into
 * buffers the writer keeps, encodes them in memory and only then touches the disk, through a
 * temporary file and a rename. Because of those kept buffers, one PngWriter must not be used by
 * two threads at once.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <system_error>

#include "app/hostkit/HostError.h"
#include "app/hostkit/PngCodec.h"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

namespace tarnu::hostkit {

namespace {

constexpr std::array<unsigned char, 8> kPngSignature = {0x89, 'P',  'N',  'G',
                                                        '\r', '\n', 0x1A, '\n'};

std::string quoted(const std::filesystem::path& path) {
  // Appended rather than concatenated: GCC 12 sees a false overlap in the inlined operator+.
  std::string text(1, '"');
  text += path.string();
  text += '"';
  return text;
}

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

// Returns null with errno set on failure, and the caller must close the file. Windows paths hold
// wide characters, hence the separate call; the "b" keeps Windows from translating line endings
// inside the binary data.
std::FILE* openFile(const std::filesystem::path& path, bool write) {
#ifdef _WIN32
  return ::_wfopen(path.c_str(), write ? L"wb" : L"rb");
#else
  return std::fopen(path.c_str(), write ? "wb" : "rb");
#endif
}

// Pushes what was written to file down to the disk, so a rename never puts a name on data a
// crash or a failed write-back could still lose.
bool syncFile(std::FILE* file) {
#ifdef _WIN32
  return ::_commit(::_fileno(file)) == 0;
#else
  return ::fsync(::fileno(file)) == 0;
#endif
}

int processId() {
#ifdef _WIN32
  return ::_getpid();
#else
  return int(::getpid());
#endif
}

PngRaster decodeFile(std::FILE* file) {
#if TARNU_HOSTKIT_PNG_LIBPNG
  return libpngcodec::decode(file);
#else
  // openPng has already read the signature, but this decoder expects a whole file, so it is put
  // back in front.
  std::vector<unsigned char> bytes(kPngSignature.begin(), kPngSignature.end());
  unsigned char block[65536];
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof(block), file)) > 0)
    bytes.insert(bytes.end(), block, block + got);
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
  if (std::ferror(file)) throw HostError(std::strerror(errno));
  return zlibpng::decode(bytes.data(), bytes.size());
#endif
}

// With libdeflate, hostkit's own writer is the fastest; else libpng where it is installed.
void encodeRows(const unsigned char* const* rows, std::uint32_t width, std::uint32_t height,
                int bitDepth, int compression, const std::vector<PngText>& text,
                std::vector<unsigned char>& out, PngScratch& scratch) {
#if TARNU_HOSTKIT_PNG_LIBPNG && !TARNU_HOSTKIT_LIBDEFLATE
  (void)scratch;
  libpngcodec::encode(rows, width, height, bitDepth, compression, text, out);
#else
  zlibpng::encode(rows, width, height, bitDepth, compression, text, out, &scratch);
#endif
}

using OpenFile = std::unique_ptr<std::FILE, FileCloser>;

// The file positioned after its signature.
OpenFile openPng(const std::filesystem::path& path) {
  OpenFile file(openFile(path, false));
  if (!file) throw HostError("cannot open PNG " + quoted(path) + ": " + std::strerror(errno));
  unsigned char signature[8] = {};
  const std::size_t got = std::fread(signature, 1, sizeof(signature), file.get());
  // A file shorter than eight bytes gets the same message as one with other contents.
  if (got != sizeof(signature) ||
      !std::equal(kPngSignature.begin(), kPngSignature.end(), signature))
    throw HostError("not a PNG file: " + quoted(path));
  return file;
}

std::uint32_t bigEndian32(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

// Reads 29 bytes in all: the 8 of the signature and 21 of the first chunk. Within those 21, the
// length is at 0, the type at 4, the width at 8, the height at 12 and the bit depth at 16. The
// values are returned as stored.
PngHeader readPngHeader(const std::filesystem::path& path) {
  const OpenFile file = openPng(path);
  // The IHDR chunk: length 13, type, width, height, bit depth, colour type and three methods.
  unsigned char chunk[21] = {};
  const std::size_t got = std::fread(chunk, 1, sizeof(chunk), file.get());
  const std::string where = "cannot read PNG " + quoted(path) + ": ";
  if (got != sizeof(chunk)) throw HostError(where + "truncated: the file ends inside its header");
  if (bigEndian32(chunk) != 13 || std::memcmp(chunk + 4, "IHDR", 4) != 0)
    throw HostError(where + "corrupt: IHDR is not the first chunk");
  return PngHeader{bigEndian32(chunk + 8), bigEndian32(chunk + 12), int(chunk[16])};
}

PngFile readPngFile(const std::filesystem::path& path) {
  const OpenFile file = openPng(path);
  PngFile result;
  PngRaster raster;
  try {
    raster = decodeFile(file.get());
  } catch (const HostError& e) {
    throw HostError("cannot read PNG " + quoted(path) + ": " + e.what());
  } catch (const std::bad_alloc&) {
    throw HostError("cannot read PNG " + quoted(path) + ": image too large");
  }
  const std::uint32_t width = raster.width, height = raster.height;
  // World sizes are signed, so a larger value would not survive the casts to A_long below.
  if (width > std::uint32_t(std::numeric_limits<A_long>::max()) ||
      height > std::uint32_t(std::numeric_limits<A_long>::max()))
    throw HostError("cannot read PNG " + quoted(path) + ": image too large");

  const bool deep = raster.bitDepth == 16;
  result.text = std::move(raster.text);
  result.image = World(A_long(width), A_long(height), deep ? Depth::Sixteen : Depth::Eight);
  World& world = result.image;
  // Four channels of two bytes or of one; the raster has no padding between rows.
  const std::size_t rowBytes = std::size_t(width) * (deep ? 8 : 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    const unsigned char* row = raster.pixels.data() + rowBytes * y;
    for (std::uint32_t x = 0; x < width; ++x) {
      if (deep) {
        // Samples are big-endian, so the bytes 0x12 0x34 form 0x1234 before the conversion to the
        // world's range. Channel 3, alpha, goes first in the world's pixel.
        const unsigned char* p = row + 8 * x;
        auto channel = [p](int c) {
          return pngToWorld16(static_cast<A_u_short>((p[2 * c] << 8) | p[2 * c + 1]));
        };
        world.pixel16(A_long(x), A_long(y)) = {channel(3), channel(0), channel(1), channel(2)};
      } else {
        const unsigned char* p = row + 4 * x;
        // The bytes 10, 20, 30, 255 become the pixel {255, 10, 20, 30}.
        world.pixel8(A_long(x), A_long(y)) = {p[3], p[0], p[1], p[2]};
      }
    }
  }
  return result;
}

World readPng(const std::filesystem::path& path) { return std::move(readPngFile(path).image); }

namespace {

// Throws for what libpng would drop with only a warning: a keyword outside 1-79 printable
// Latin-1 characters (no leading, trailing or double spaces), or a NUL in the text.
void checkText(const PngText& entry) {
  const std::string& k = entry.key;
  // The test for an empty keyword comes first, because front and back may not be called on an
  // empty string.
  bool valid = !k.empty() && k.size() <= 79 && k.front() != ' ' && k.back() != ' ' &&
               k.find("  ") == std::string::npos;
  for (const char c : k) {
    // char may be signed, and Latin-1 characters above 127 would then be negative and fail the
    // comparison.
    const auto u = static_cast<unsigned char>(c);
    valid = valid && ((u >= 32 && u <= 126) || u >= 161);
  }
  if (!valid) throw HostError("PNG text keyword \"" + k + "\" is not 1 to 79 printable characters");
  if (entry.text.find('\0') != std::string::npos)
    throw HostError("PNG text \"" + k + "\" holds a NUL character");
}

}  // namespace

// The level is checked once here, so encode passes it on without another test.
PngWriter::PngWriter(PngOptions options) : options_(options) {
  if (options_.compression < 0 || options_.compression > 9)
    throw HostError("PNG compression level must be 0 to 9");
}

const std::vector<unsigned char>& PngWriter::encode(const World& world, int bitDepth,
                                                    const std::vector<PngText>& text) {
  // Zero is resolved before the depth is checked, so the rest sees only 8 or 16.
  if (bitDepth == 0) bitDepth = world.deep() ? 16 : 8;
  for (const PngText& entry : text) checkText(entry);
  if (bitDepth != 8 && bitDepth != 16) throw HostError("PNG bit depth must be 8 or 16");
  if (world.width() <= 0 || world.height() <= 0) throw HostError("cannot write an empty image");
  const std::size_t width = std::size_t(world.width());
  const std::size_t height = std::size_t(world.height());
  const std::size_t rowBytes = width * (bitDepth == 16 ? 8 : 4);
  // Frames of the same size reuse this memory. A larger frame may move it, which is why the row
  // pointers are set again on each call.
  pixels_.resize(rowBytes * height);
  rows_.resize(height);
  const bool straight = options_.straightAlpha;
  const auto& table = straightTable8();
  for (std::size_t y = 0; y < height; ++y) {
    unsigned char* row = pixels_.data() + rowBytes * y;
    rows_[y] = row;
    const A_long yy = A_long(y);
    // The plain 8-bit case has its own loop, which walks the row by pointer instead of looking up
    // each pixel and testing the depths again.
    if (bitDepth == 8 && !world.deep()) {
      const PF_Pixel8* in = &world.pixel8(0, yy);
      for (std::size_t x = 0; x < width; ++x, row += 4) {
        const PF_Pixel8 p = in[x];
        // Opaque pixels are the same straight or premultiplied, so they skip the table. For the
        // others the table holds 256 entries per alpha: alpha 128 and red 64 read entry 128 * 256
        // + 64 = 32832.
        if (straight && p.alpha != 255) {
          const A_u_char* t = &table[std::size_t(p.alpha) * 256];
          row[0] = t[p.red], row[1] = t[p.green], row[2] = t[p.blue];
        } else {
          row[0] = p.red, row[1] = p.green, row[2] = p.blue;
        }
        row[3] = p.alpha;
      }
      continue;
    }
    for (std::size_t x = 0; x < width; ++x) {
      const A_long xx = A_long(x);
      if (bitDepth == 16) {
        A_u_short c[4];
        if (world.deep()) {
          // Straightened while still in the world's own range, then scaled to PNG's.
          const PF_Pixel16 p =
              straight ? straightPixel(world.pixel16(xx, yy)) : world.pixel16(xx, yy);
          c[0] = worldToPng16(p.red), c[1] = worldToPng16(p.green), c[2] = worldToPng16(p.blue);
          c[3] = worldToPng16(p.alpha);
        } else {
          const PF_Pixel8 p = straight ? straightPixel(world.pixel8(xx, yy)) : world.pixel8(xx, yy);
          // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and 128
          // (0x80) becomes 0x8080.
          c[0] = A_u_short(p.red * 257), c[1] = A_u_short(p.green * 257);
          c[2] = A_u_short(p.blue * 257), c[3] = A_u_short(p.alpha * 257);
        }
        for (int i = 0; i < 4; ++i) {
          // High byte first, as PNG stores samples, whatever the machine's own order.
          row[8 * x + 2 * i] = static_cast<unsigned char>(c[i] >> 8);
          row[8 * x + 2 * i + 1] = static_cast<unsigned char>(c[i] & 0xFF);
        }
      } else {
        // Only a 16-bit world gets here, since an 8-bit one written at 8 bits took the loop above;
        // pixel16 is therefore the right accessor. Straightening comes before narrowing, so it
        // works on the full 16-bit values.
        const PF_Pixel16 p =
            straight ? straightPixel(world.pixel16(xx, yy)) : world.pixel16(xx, yy);
        row[4 * x] = narrow16To8(p.red), row[4 * x + 1] = narrow16To8(p.green);
        row[4 * x + 2] = narrow16To8(p.blue), row[4 * x + 3] = narrow16To8(p.alpha);
      }
    }
  }

  // The libpng back-end appends to out, so the previous file has to be emptied first. Clearing
  // keeps the capacity for the next frame.
  out_.clear();
  try {
    encodeRows(rows_.data(), std::uint32_t(width), std::uint32_t(height), bitDepth,
               options_.compression, text, out_, scratch_);
  } catch (const HostError& e) {
    throw HostError(std::string("cannot encode PNG: ") + e.what());
  } catch (const std::bad_alloc&) {
    throw HostError("cannot encode PNG: out of memory");
  }
  return out_;
}

// For "a.png" in process 42 the first name is "a.png.part-42-0". The process id separates
// processes, and the atomic counter separates threads and calls within one. Only the file name is
// extended, so the result stays in the same directory and the later rename does not cross file
// systems.
std::filesystem::path temporaryNameFor(const std::filesystem::path& path, const char* suffix) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp = path;
  temp += suffix + std::string("-") + std::to_string(processId()) + "-" + std::to_string(counter++);
  return temp;
}

void replaceFile(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
  const std::filesystem::path temp = temporaryNameFor(path);
  // A plain handle rather than OpenFile, because the result of fclose is needed: a write error may
  // show up only there.
  std::FILE* file = openFile(temp, true);
  if (!file) throw HostError("cannot write " + quoted(path) + ": " + std::strerror(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // The order matters: fflush hands stdio's buffer to the system, and only then can syncFile push
  // it to the disk.
  const bool flushed = written && std::fflush(file) == 0 && syncFile(file);
  // Saved before fclose, which may overwrite errno.
  int error = errno;
  // Runs after a failed write too, so the handle is released and Windows will let the temporary
  // file be removed.
  const bool closed = std::fclose(file) == 0;
  // When everything before succeeded, only the close can have failed, so its errno is the one to
  // report.
  if (written && flushed) error = errno;
  if (!written || !flushed || !closed) {
    std::error_code ignored;
    // A failed cleanup must not replace the error that caused it.
    std::filesystem::remove(temp, ignored);
    throw HostError("cannot write " + quoted(path) + ": " + std::strerror(error));
  }
  std::error_code renamed;
  // Replaces a file already at path; until this succeeds, the old one is untouched.
  std::filesystem::rename(temp, path, renamed);
  if (renamed) {
    // Copied first, because remove reuses the same error code.
    const std::string reason = renamed.message();
    std::filesystem::remove(temp, renamed);
    throw HostError("cannot write " + quoted(path) + ": " + reason);
  }
}

void PngWriter::write(const World& world, const std::filesystem::path& path, int bitDepth,
                      const std::vector<PngText>& text) {
  // encode makes the same test, but its message could not name the path.
  if (world.width() <= 0 || world.height() <= 0)
    throw HostError("cannot write an empty image to " + quoted(path));
  // The encode finishes before replaceFile opens anything, so a failed one leaves no temporary
  // file and keeps the existing file.
  replaceFile(path, encode(world, bitDepth, text));
}

void writePng(const World& world, const std::filesystem::path& path, int bitDepth) {
  // The buffers go away with this temporary writer; for a run of frames, keep one PngWriter
  // instead.
  PngWriter(PngOptions{}).write(world, path, bitDepth);
}

}  // namespace tarnu::hostkit
