/*
 * Writes and reads PNG files in memory using zlib, with libdeflate for part of the encoding where
 * it is built in. encode filters all rows into one buffer, has deflateImage compress it, and wraps
 * the result in chunks appended to the caller's vector. decode walks the chunks with a Decoder:
 * IHDR sets the sizes and allocates the buffer, IDAT chunks inflate into it piece by piece, and
 * only after IEND are the filters undone and the samples expanded to RGBA. Errors leave either
 * path through fail as a HostError.
 */
#include <zlib.h>

#if TARNU_HOSTKIT_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/hostkit/HostError.h"
#include "app/hostkit/PngCodec.h"
#include "app/hostkit/RunDeflate.h"

namespace tarnu::hostkit::zlibpng {

namespace {

constexpr std::array<unsigned char, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Ancillary chunks are held whole; none of ours comes near this, and it keeps a few bytes of
// length field from asking for gigabytes (the libpng back-end refuses at the same size).
constexpr std::uint32_t kMaxAncillaryChunk = std::uint32_t{64} << 20;
// Checked while the text inflates, because a small compressed chunk can unpack to far more than
// its own length.
constexpr std::size_t kMaxInflatedText = std::size_t{64} << 20;
constexpr std::size_t kIdatSize = std::size_t{1} << 16;

// The values are the colour type numbers stored in IHDR; 1 and 5 do not exist in PNG and are
// refused when the header is read.
enum ColourType { Grey = 0, Rgb = 2, Palette = 3, GreyAlpha = 4, Rgba = 6 };

std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

void put32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<unsigned char>(v >> shift));
}

// The CRC covers the type and the data but not the length field. typeAt is an index rather than a
// pointer because the inserts may move the vector's storage. data may be null when length is 0.
void putChunk(std::vector<unsigned char>& out, const char* type, const unsigned char* data,
              std::size_t length) {
  put32(out, std::uint32_t(length));
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  if (length > 0) out.insert(out.end(), data, data + length);
#if TARNU_HOSTKIT_LIBDEFLATE
  const std::uint32_t crc = libdeflate_crc32(0, out.data() + typeAt, 4 + length);
#else
  const std::uint32_t crc = std::uint32_t(crc32(0L, out.data() + typeAt, uInt(4 + length)));
#endif
  put32(out, crc);
}

[[noreturn]] void fail(const std::string& reason) { throw HostError(reason); }

// Filter choice as the libpng back-end makes it: none when storing, Sub at the fast levels, and
// above them libpng's heuristic, the filter whose output has the least sum of |signed byte|.
enum Filter : unsigned char { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// Picks whichever of a, b, c is nearest to a + b - c, with ties going to a, then b. The order of
// the ties is part of the format: reader and writer must agree. For a = 10, b = 20, c = 15 the
// estimate is 15, so c is returned.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// What a filter predicts a byte from: a to its left, b above, c above-left (0 off the image).
// The filter is a template argument so that each row runs a loop without a switch in it.
template <Filter F>
int predict(int a, int b, int c) {
  if constexpr (F == Sub) return a;
  if constexpr (F == Up) return b;
  // The sum is formed in int, so it is not cut to 8 bits: 200 and 100 give 150.
  if constexpr (F == Average) return (a + b) / 2;
  if constexpr (F == Paeth) return paeth(a, b, c);
  return 0;
}

// Filters row into out (encoding) or, with Undo, reconstructs out in place from its filtered
// bytes. prior is the previous row as it was before filtering: zeros above the first row.
template <Filter F, bool Undo>
void runFilter(const unsigned char* row, const unsigned char* prior, std::size_t length,
               std::size_t bpp, unsigned char* out) {
  // Encoding predicts from the original bytes, undoing from the bytes already rebuilt. Undoing
  // therefore has to run from left to right, and row and out may be the same memory.
  const unsigned char* left = Undo ? out : row;
  const std::size_t first = std::min(bpp, length);
  for (std::size_t i = 0; i < first; ++i) {
    const int p = predict<F>(0, prior[i], 0);
    // The cast wraps modulo 256, which makes the two directions exact inverses: 5 with prediction
    // 250 is stored as 11, and 11 + 250 = 261 comes back as 5.
    out[i] = static_cast<unsigned char>(Undo ? row[i] + p : row[i] - p);
  }
  // Past the first pixel every byte has a left neighbour: a loop without a branch, which the
  // compiler vectorises when encoding.
  for (std::size_t i = first; i < length; ++i) {
    const int p = predict<F>(left[i - bpp], prior[i], prior[i - bpp]);
    out[i] = static_cast<unsigned char>(Undo ? row[i] + p : row[i] - p);
  }
}

template <bool Undo>
void applyFilter(Filter filter, const unsigned char* row, const unsigned char* prior,
                 std::size_t length, std::size_t bpp, unsigned char* out) {
  // A value outside the five filters would leave out untouched, so the decoder checks the filter
  // byte before it calls this.
  switch (filter) {
    case None:
      return runFilter<None, Undo>(row, prior, length, bpp, out);
    case Sub:
      return runFilter<Sub, Undo>(row, prior, length, bpp, out);
    case Up:
      return runFilter<Up, Undo>(row, prior, length, bpp, out);
    case Average:
      return runFilter<Average, Undo>(row, prior, length, bpp, out);
    case Paeth:
      return runFilter<Paeth, Undo>(row, prior, length, bpp, out);
  }
}

// out: the filter byte, then the filtered row.
void filterRow(Filter filter, const unsigned char* row, const unsigned char* prior,
               std::size_t length, std::size_t bpp, unsigned char* out) {
  out[0] = filter;
  applyFilter<false>(filter, row, prior, length, bpp, out + 1);
}

std::uint64_t filteredCost(const unsigned char* filtered, std::size_t length) {
  std::uint64_t sum = 0;
  // Starts at 1 to pass over the filter byte. A byte of 255 counts as 1, being -1 when read as
  // signed.
  for (std::size_t i = 1; i <= length; ++i) {
    const int v = filtered[i];
    sum += std::uint64_t(v < 128 ? v : 256 - v);
  }
  return sum;
}

#if !TARNU_HOSTKIT_LIBDEFLATE
// open is set only once deflateInit2 has succeeded, so deflateEnd runs on each way out, a thrown
// HostError included, but not on a stream that was never started.
struct Deflater {
  z_stream z{};
  bool open = false;
  ~Deflater() {
    if (open) deflateEnd(&z);
  }
};

// Appends filtered deflated by zlib to deflated: a zlib stream, or with windowBits below 0 a
// raw deflate stream.
void zlibDeflate(const std::vector<unsigned char>& filtered, int level, int strategy,
                 int windowBits, std::vector<unsigned char>& deflated) {
  Deflater deflater;
  if (deflateInit2(&deflater.z, level, Z_DEFLATED, windowBits, 8, strategy) != Z_OK)
    fail("cannot start zlib");
  deflater.open = true;
  // zlib counts in 32 bits (uLong too, on Windows): the input goes in pieces, and the output
  // grows as it fills.
  z_stream& z = deflater.z;
  const unsigned char* next = filtered.data();
  std::size_t left = filtered.size(), used = deflated.size();
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  deflated.resize(used + std::max(kIdatSize, filtered.size() / 4));
  for (;;) {
    // A new piece is handed over only when zlib has used up the last one. Input of 2.5 GiB goes in
    // as 1, 1 and 0.5 GiB.
    if (z.avail_in == 0 && left > 0) {
      const std::size_t take = std::min(left, kPiece);
      z.next_in = const_cast<unsigned char*>(next);
      z.avail_in = uInt(take);
      next += take;
      left -= take;
    }
    // Doubling a full buffer guarantees that deflate gets some room in each pass, without which it
    // could make no progress.
    if (used == deflated.size()) deflated.resize(deflated.size() * 2);
    const std::size_t room = std::min(deflated.size() - used, kPiece);
    z.next_out = deflated.data() + used;
    z.avail_out = uInt(room);
    // left reaches 0 as soon as the last piece is handed over, so Z_FINISH is passed from then
    // until Z_STREAM_END, as zlib requires.
    const int status = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    used += room - z.avail_out;
    if (status == Z_STREAM_END) break;
    // Z_BUF_ERROR only means that this call could not go on; the next pass brings more room or
    // input.
    if (status != Z_OK && status != Z_BUF_ERROR) fail("zlib failed");
  }
  deflated.resize(used);
}
#endif

std::uint32_t adler32Of(const std::vector<unsigned char>& data) {
#if TARNU_HOSTKIT_LIBDEFLATE
  return libdeflate_adler32(1, data.data(), data.size());
#else
  // Adler-32 starts from 1, not 0, and the running sum is carried from piece to piece, so the cut
  // at 1 GiB does not change the result.
  std::uint32_t sum = 1;
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  for (std::size_t at = 0; at < data.size(); at += kPiece)
    sum = std::uint32_t(adler32(sum, data.data() + at, uInt(std::min(kPiece, data.size() - at))));
  return sum;
#endif
}

// The image data as one zlib stream. Level 1 looks for runs only (see the libpng back-end): the
// transparent surroundings and flat areas of ink frames are runs after the Sub filter, and
// runDeflate codes nothing else, faster than zlib's run-length strategy and libdeflate's fastest
// level. The stream is raw deflate between a header and checksum of ours.
// The other levels go to libdeflate where hostkit has it, which is two to three times as fast
// as zlib there and as small.
void deflateImage(const std::vector<unsigned char>& filtered, int compression,
                  std::vector<unsigned char>& deflated) {
  // Clearing keeps the capacity, which is what makes a reused scratch buffer worthwhile.
  deflated.clear();
  if (compression == 1) {
    deflated = {0x78, 0x01};  // deflate with a 32 KiB window, the fastest level's hint
    runDeflate(filtered.data(), filtered.size(), deflated);
    // The zlib format ends with the checksum of the uncompressed bytes, high byte first, unlike
    // the bit order of the deflate data before it.
    put32(deflated, adler32Of(filtered));
    return;
  }
#if TARNU_HOSTKIT_LIBDEFLATE
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(compression);
  if (!compressor) fail("cannot start libdeflate");
  // With the bound as buffer size the output has to fit, so a result of 0 below is a real failure
  // and not a lack of room.
  deflated.resize(libdeflate_zlib_compress_bound(compressor, filtered.size()));
  const std::size_t size = libdeflate_zlib_compress(compressor, filtered.data(), filtered.size(),
                                                    deflated.data(), deflated.size());
  libdeflate_free_compressor(compressor);
  if (size == 0) fail("libdeflate failed");
  deflated.resize(size);
#else
  // Filtered rows suit Z_FILTERED.
  zlibDeflate(filtered, compression, compression == 0 ? Z_DEFAULT_STRATEGY : Z_FILTERED, 15,
              deflated);
#endif
}

// Ends the stream on each way out once open is set, so the decoder may throw in the middle of the
// image data or of a text chunk.
struct Inflater {
  z_stream z{};
  bool open = false;
  ~Inflater() {
    if (open) inflateEnd(&z);
  }
};

}  // namespace

// Appends a whole PNG to out without clearing it. Each of the height rows must hold width RGBA
// pixels; at 16 bits the samples must already be high byte first, since the bytes are filtered and
// stored as they come.
void encode(const unsigned char* const* rows, std::uint32_t width, std::uint32_t height,
            int bitDepth, int compression, const std::vector<PngText>& text,
            std::vector<unsigned char>& out, PngScratch* scratch) {
  if (bitDepth != 8 && bitDepth != 16) fail("bit depth must be 8 or 16");
  if (compression < 0 || compression > 9) fail("compression level must be 0 to 9");
  const std::size_t bpp = bitDepth == 16 ? 8 : 4;
  const std::size_t rowBytes = std::size_t(width) * bpp;

  out.insert(out.end(), kSignature.begin(), kSignature.end());
  unsigned char header[13];
  for (int k = 0; k < 4; ++k) {
    header[k] = static_cast<unsigned char>(width >> (24 - 8 * k));
    header[4 + k] = static_cast<unsigned char>(height >> (24 - 8 * k));
  }
  header[8] = static_cast<unsigned char>(bitDepth);
  header[9] = Rgba;
  header[10] = header[11] = header[12] = 0;  // deflate, adaptive filtering, not interlaced
  putChunk(out, "IHDR", header, sizeof(header));

  std::vector<unsigned char> body;
  // A tEXt body is the key, a zero byte and the text. Nothing checks the key here, but decode
  // refuses one that is empty or longer than 79 bytes.
  for (const PngText& entry : text) {
    body.assign(entry.key.begin(), entry.key.end());
    body.push_back(0);
    body.insert(body.end(), entry.text.begin(), entry.text.end());
    putChunk(out, "tEXt", body.data(), body.size());
  }

  // The whole filtered image first: the deflate back-end compresses it in one call.
  PngScratch local;
  // A caller that encodes many images can pass a scratch to keep both buffers allocated between
  // calls. Its contents are overwritten, so two encodes running at once must not share one.
  PngScratch& buffers = scratch ? *scratch : local;
  std::vector<unsigned char>& filtered = buffers.filtered;
  filtered.resize(std::size_t(height) * (rowBytes + 1));
  std::vector<unsigned char> trial, zeros(rowBytes);
  if (compression > 3) trial.resize(rowBytes + 1);
  for (std::uint32_t y = 0; y < height; ++y) {
    // Prediction uses the unfiltered row above, because that is what the reader will have rebuilt
    // by then.
    const unsigned char* prior = y > 0 ? rows[y - 1] : zeros.data();
    unsigned char* best = filtered.data() + std::size_t(y) * (rowBytes + 1);
    if (compression == 0) {
      filterRow(None, rows[y], prior, rowBytes, bpp, best);
    } else if (compression <= 3) {
      filterRow(Sub, rows[y], prior, rowBytes, bpp, best);
    } else {
      // The starting cost is above what a row can reach, so None is taken first, and a later
      // filter must be strictly cheaper to replace it. The copy includes the filter byte that
      // filterRow put in front.
      std::uint64_t bestCost = ~std::uint64_t{0};
      for (const Filter f : {None, Sub, Up, Average, Paeth}) {
        filterRow(f, rows[y], prior, rowBytes, bpp, trial.data());
        const std::uint64_t cost = filteredCost(trial.data(), rowBytes);
        if (cost < bestCost) bestCost = cost, std::copy(trial.begin(), trial.end(), best);
      }
    }
  }
  deflateImage(filtered, compression, buffers.deflated);
  const std::vector<unsigned char>& deflated = buffers.deflated;
  // The cuts fall anywhere in the stream, as readers join the IDAT bodies: 150000 bytes become
  // chunks of 65536, 65536 and 18928.
  for (std::size_t at = 0; at < deflated.size(); at += kIdatSize)
    putChunk(out, "IDAT", deflated.data() + at, std::min(kIdatSize, deflated.size() - at));
  putChunk(out, "IEND", nullptr, 0);
}

namespace {

// Good for one run, which moves the finished raster out. data is borrowed and must outlive the
// object.
class Decoder {
 public:
  Decoder(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

  PngRaster run() {
    if (size_ < kSignature.size() || !std::equal(kSignature.begin(), kSignature.end(), data_))
      fail("not a PNG file");
    std::size_t at = kSignature.size();
    bool first = true;
    for (;;) {
      // at never passes size_, because the check on the chunk's end below comes before at moves
      // on, so the subtraction cannot wrap.
      if (size_ - at < 8) fail("truncated: the file ends before its IEND chunk");
      const std::uint32_t length = be32(data_ + at);
      char type[5] = {};
      std::memcpy(type, data_ + at + 4, 4);
      for (int k = 0; k < 4; ++k)
        if (!((type[k] >= 'A' && type[k] <= 'Z') || (type[k] >= 'a' && type[k] <= 'z')))
          fail("corrupt: a chunk type is not four letters");
      // Bit 0x20 makes an ASCII letter lower case. A lower-case first letter marks a chunk that a
      // reader may skip when it does not know it.
      const bool ancillary = (type[0] & 0x20) != 0;
      if (length > 0x7FFFFFFFu) fail(std::string("corrupt: the ") + type + " chunk's length");
      if (ancillary && length > kMaxAncillaryChunk)
        fail("corrupt: a chunk claims more memory than any image needs");
      // Comparing what is left with what is needed, rather than adding length to at, avoids
      // overflow. The 4 is the CRC behind the body.
      if (size_ - at - 8 < std::size_t(length) + 4)
        fail(std::string("truncated: the file ends inside the ") + type + " chunk");
      const unsigned char* body = data_ + at + 8;
      const std::uint32_t stored = be32(body + length);
      // The CRC is tested before the body is used. Since length is at most 0x7FFFFFFF here, length
      // + 4 fits in uInt.
      if (std::uint32_t(crc32(0L, data_ + at + 4, uInt(length + 4))) != stored)
        fail(std::string("corrupt: CRC error in the ") + type + " chunk");
      at += 12 + std::size_t(length);

      const std::string name(type);
      // Catches both a file that starts with another chunk and a second IHDR later on, which would
      // otherwise reset the sizes and the buffer.
      if (first != (name == "IHDR")) fail("corrupt: IHDR is not the first chunk");
      first = false;
      if (name == "IEND") break;
      // The first other chunk after image data closes the IDAT sequence; imageData then refuses
      // any further one.
      if (name != "IDAT" && idatSeen_) idatEnded_ = true;
      if (name == "IHDR") {
        header(body, length);
      } else if (name == "PLTE") {
        palette(body, length);
      } else if (name == "tRNS") {
        transparency(body, length);
      } else if (name == "IDAT") {
        imageData(body, length);
      } else if (name == "tEXt" || name == "zTXt" || name == "iTXt") {
        textChunk(name, body, length);
      } else if (!ancillary) {
        fail("unsupported critical chunk " + name);
      }
    }
    if (!idatSeen_) fail("corrupt: no image data");
    // Both tests are needed: the stream may end properly after too few rows, or fill the buffer
    // without its closing checksum having been reached.
    if (!streamEnded_ || inflated() != filtered_.size())
      fail("truncated: the image data ends early");
    expand();
    return std::move(raster_);
  }

 private:
  // Everything later depends on the sizes set here, so they are bounded before anything is
  // allocated.
  void header(const unsigned char* body, std::uint32_t length) {
    if (length != 13) fail("corrupt: IHDR is not 13 bytes");
    width_ = be32(body);
    height_ = be32(body + 4);
    depth_ = body[8];
    colour_ = body[9];
    if (width_ == 0 || height_ == 0 || width_ > 0x7FFFFFFFu || height_ > 0x7FFFFFFFu)
      fail("corrupt: image size out of range");
    if (body[10] != 0 || body[11] != 0) fail("corrupt: unknown compression or filter method");
    if (body[12] == 1) fail("interlaced PNG files are not supported");
    if (body[12] != 0) fail("corrupt: unknown interlace method");
    const int d = depth_;
    bool valid = false;
    switch (colour_) {
      case Grey:
        valid = d == 1 || d == 2 || d == 4 || d == 8 || d == 16;
        break;
      case Palette:
        valid = d == 1 || d == 2 || d == 4 || d == 8;
        break;
      case Rgb:
      case GreyAlpha:
      case Rgba:
        valid = d == 8 || d == 16;
        break;
      default:
        break;
    }
    if (!valid)
      fail("unsupported: bit depth " + std::to_string(d) + " with colour type " +
           std::to_string(colour_));
    const int channels = colour_ == Rgb ? 3 : colour_ == GreyAlpha ? 2 : colour_ == Rgba ? 4 : 1;
    bitsPerPixel_ = std::size_t(channels) * std::size_t(d);
    // Rows are padded to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
    rowBytes_ = (std::size_t(width_) * bitsPerPixel_ + 7) / 8;
    // Deflate packs at most 1032 bytes into one: a header claiming more image data than the whole
    // file could unpack to is refused before its pixels are allocated.
    const double filtered = double(height_) * (double(rowBytes_) + 1.0);
    // The products are formed in double because height times row size can exceed 64 bits. The
    // extra 1024 keeps tiny files from being refused.
    if (filtered > 1032.0 * double(size_) + 1024.0)
      fail("truncated: too little data for a " + std::to_string(width_) + " x " +
           std::to_string(height_) + " image");
    // The expanded image needs its own share of the limit: 1-bit grey grows 32 times on its way to
    // RGBA.
    const double expanded = double(width_) * double(height_) * (depth_ == 16 ? 8.0 : 4.0);
    if (filtered + expanded > double(std::size_t{1} << 34)) fail("image too large");
    // From here on the buffer must not be resized, as zlib's next_out points into it and
    // inflated() measures from its start.
    filtered_.resize(std::size_t(filtered));
    if (inflateInit(&inflater_.z) != Z_OK) fail("cannot start zlib");
    inflater_.open = true;
    inflater_.z.next_out = filtered_.data();
  }

  void palette(const unsigned char* body, std::uint32_t length) {
    if (idatSeen_) fail("corrupt: PLTE after the image data");
    if (length == 0 || length % 3 != 0 || length / 3 > 256) fail("corrupt: PLTE size");
    palette_.assign(body, body + length);
  }

  void transparency(const unsigned char* body, std::uint32_t length) {
    if (idatSeen_) fail("corrupt: tRNS after the image data");
    // Grey needs one 16-bit sample and RGB three. A palette image may list fewer alphas than it
    // has colours, but PLTE has to come first, since an empty palette allows no entries. The types
    // with alpha of their own get 0 and are refused.
    const std::size_t want = colour_ == Grey ? 2 : colour_ == Rgb ? 6 : 0;
    if (colour_ == Palette) {
      if (length > palette_.size() / 3) fail("corrupt: tRNS longer than the palette");
    } else if (want == 0 || length != want) {
      fail("corrupt: tRNS does not suit the colour type");
    }
    trns_.assign(body, body + length);
  }

  void imageData(const unsigned char* body, std::uint32_t length) {
    if (colour_ == Palette && palette_.empty()) fail("corrupt: a palette image without PLTE");
    if (idatEnded_) fail("corrupt: image data chunks are not consecutive");
    idatSeen_ = true;
    z_stream& z = inflater_.z;
    z.next_in = const_cast<unsigned char*>(body);
    z.avail_in = length;
    // The stream carries over from one IDAT to the next, so running out of input here is normal.
    // Bytes after the end of the stream are ignored.
    while (z.avail_in > 0 && !streamEnded_) {
      // Called even with no room left: the stream's checksum may still be to come.
      z.avail_out = uInt(std::min<std::size_t>(filtered_.size() - inflated(), 0x40000000));
      // next_out moves on by itself; only the room is set again, capped at 1 GiB because avail_out
      // is 32 bits.
      const int status = inflate(&z, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        streamEnded_ = true;
      } else if (status == Z_BUF_ERROR && z.avail_out == 0) {
        // Input is left, the buffer is full and zlib could not go on, so the stream holds more
        // bytes than the header allows.
        fail("corrupt: more image data than the image holds");
      } else if (status != Z_OK) {
        fail(std::string("corrupt image data: ") + (z.msg ? z.msg : "inflate failed"));
      }
    }
  }

  std::size_t inflated() const { return std::size_t(inflater_.z.next_out - filtered_.data()); }

  std::string inflateText(const unsigned char* data, std::size_t length) {
    // A separate inflater, because the image's own stream may already be under way or finished
    // when a text chunk arrives.
    Inflater inflater;
    if (inflateInit(&inflater.z) != Z_OK) fail("cannot start zlib");
    inflater.open = true;
    std::string text;
    unsigned char buffer[16384];
    inflater.z.next_in = const_cast<unsigned char*>(data);
    inflater.z.avail_in = uInt(length);
    for (;;) {
      inflater.z.next_out = buffer;
      inflater.z.avail_out = sizeof(buffer);
      const int status = inflate(&inflater.z, Z_NO_FLUSH);
      // Appended before the status is looked at, since the call that reports the end may also
      // deliver the last bytes.
      text.append(reinterpret_cast<const char*>(buffer), sizeof(buffer) - inflater.z.avail_out);
      if (text.size() > kMaxInflatedText)
        fail("corrupt: a chunk claims more memory than any image needs");
      if (status == Z_STREAM_END) return text;
      // This also ends the loop for cut-off text: with no input left, inflate reports Z_BUF_ERROR.
      if (status != Z_OK) fail("corrupt: compressed text does not inflate");
    }
  }

  void textChunk(const std::string& type, const unsigned char* body, std::uint32_t length) {
    const unsigned char* end = body + length;
    // All three kinds begin with a keyword of 1 to 79 bytes and a zero byte. What follows differs:
    // plain text, a method byte and zlib data, or the iTXt fields.
    const unsigned char* nul = std::find(body, end, 0);
    if (nul == end || nul == body || nul - body > 79)
      fail("corrupt: a " + type + " chunk without a valid keyword");
    PngText entry{std::string(body, nul), {}};
    const unsigned char* rest = nul + 1;
    if (type == "tEXt") {
      entry.text.assign(rest, end);
    } else if (type == "zTXt") {
      if (rest == end || *rest != 0) fail("corrupt: zTXt compression method");
      entry.text = inflateText(rest + 1, std::size_t(end - rest - 1));
    } else {
      // The fields are a compressed flag, a method, the language tag and the translated keyword,
      // the last two each closed by a zero byte. Both are stepped over to find the text and then
      // dropped.
      if (end - rest < 2 || rest[1] != 0 || rest[0] > 1) fail("corrupt: iTXt compression fields");
      const bool compressed = rest[0] == 1;
      const unsigned char* language = rest + 2;
      const unsigned char* languageEnd = std::find(language, end, 0);
      if (languageEnd == end) fail("corrupt: iTXt language tag");
      const unsigned char* translated = languageEnd + 1;
      const unsigned char* translatedEnd = std::find(translated, end, 0);
      if (translatedEnd == end) fail("corrupt: iTXt translated keyword");
      const unsigned char* text = translatedEnd + 1;
      entry.text = compressed ? inflateText(text, std::size_t(end - text)) : std::string(text, end);
    }
    raster_.text.push_back(std::move(entry));
  }

  // Undoes the row filters in place, then expands every colour type to RGBA.
  void expand() {
    // Filters work on whole bytes, so pixels smaller than a byte use the neighbouring byte: 1-bit
    // grey gives 0, raised to 1, while 16-bit RGB gives 6.
    const std::size_t bpp = std::max<std::size_t>(1, bitsPerPixel_ / 8);
    const std::vector<unsigned char> zeros(rowBytes_);
    const unsigned char* prior = zeros.data();
    for (std::uint32_t y = 0; y < height_; ++y) {
      unsigned char* line = filtered_.data() + std::size_t(y) * (rowBytes_ + 1);
      const unsigned char filter = line[0];
      unsigned char* row = line + 1;
      if (filter > Paeth) fail("corrupt: unknown row filter " + std::to_string(filter));
      // Rows must be undone from the top down, because prior has to be the rebuilt row, not the
      // filtered one.
      applyFilter<true>(Filter(filter), row, prior, rowBytes_, bpp, row);
      prior = row;
    }

    const bool deep = depth_ == 16;
    raster_.width = width_;
    raster_.height = height_;
    raster_.bitDepth = deep ? 16 : 8;
    const std::size_t outBpp = deep ? 8 : 4;
    raster_.pixels.resize(std::size_t(width_) * height_ * outBpp);
    const unsigned maxSample = (1u << depth_) - 1;
    const unsigned paletteSize = unsigned(palette_.size() / 3);
    for (std::uint32_t y = 0; y < height_; ++y) {
      const unsigned char* row = filtered_.data() + std::size_t(y) * (rowBytes_ + 1) + 1;
      unsigned char* out = raster_.pixels.data() + std::size_t(y) * width_ * outBpp;
      auto sample = [&](std::size_t index) -> unsigned {
        if (depth_ == 16) return unsigned(row[2 * index]) << 8 | row[2 * index + 1];
        if (depth_ == 8) return row[index];
        // Small samples are packed from the high bit down. At depth 2, index 5 starts at bit 10:
        // byte 1, shifted right by 8 - 2 - 2 = 4.
        const std::size_t bit = index * depth_;
        return (row[bit / 8] >> (8 - depth_ - bit % 8)) & maxSample;
      };
      auto trns16 = [&](int k) { return unsigned(trns_[2 * k]) << 8 | trns_[2 * k + 1]; };
      for (std::uint32_t x = 0; x < width_; ++x, out += outBpp) {
        unsigned rgba[4];
        unsigned full = deep ? 65535u : 255u;
        switch (colour_) {
          case Grey: {
            const unsigned g = sample(x);
            // 255 divides evenly by 1, 3 and 15, so the full range is reached exactly: a 2-bit
            // sample of 2 becomes 2 * 85 = 170.
            const unsigned v = depth_ < 8 ? g * (255u / maxSample) : g;
            rgba[0] = rgba[1] = rgba[2] = v;
            // The transparent value is compared with the stored sample, before scaling. tRNS holds
            // 16 bits at any depth, and the mask keeps those that count.
            rgba[3] = !trns_.empty() && g == (trns16(0) & maxSample) ? 0 : full;
            break;
          }
          case GreyAlpha:
            rgba[0] = rgba[1] = rgba[2] = sample(2 * std::size_t(x));
            rgba[3] = sample(2 * std::size_t(x) + 1);
            break;
          case Rgb:
            for (int k = 0; k < 3; ++k) rgba[k] = sample(3 * std::size_t(x) + k);
            rgba[3] = !trns_.empty() && rgba[0] == trns16(0) && rgba[1] == trns16(1) &&
                              rgba[2] == trns16(2)
                          ? 0
                          : full;
            break;
          case Rgba:
            for (int k = 0; k < 4; ++k) rgba[k] = sample(4 * std::size_t(x) + k);
            break;
          default: {
            const unsigned index = sample(x);
            // A palette may have fewer colours than its depth can address: with 10 entries at
            // depth 4, index 12 fails here instead of reading past the end.
            if (index >= paletteSize) fail("corrupt: a pixel's palette index is beyond PLTE");
            for (int k = 0; k < 3; ++k) rgba[k] = palette_[3 * index + k];
            // Entries beyond the end of a shorter tRNS are opaque.
            rgba[3] = index < trns_.size() ? trns_[index] : 255u;
          }
        }
        for (int k = 0; k < 4; ++k) {
          if (deep) {
            // 16-bit samples go out high byte first, as in the file and as encode takes them.
            out[2 * k] = static_cast<unsigned char>(rgba[k] >> 8);
            out[2 * k + 1] = static_cast<unsigned char>(rgba[k] & 0xFF);
          } else {
            out[k] = static_cast<unsigned char>(rgba[k]);
          }
        }
      }
    }
  }

  const unsigned char* data_;
  std::size_t size_;
  std::uint32_t width_ = 0, height_ = 0;
  int depth_ = 0, colour_ = 0;
  std::size_t bitsPerPixel_ = 0, rowBytes_ = 0;
  std::vector<unsigned char> palette_, trns_, filtered_;
  Inflater inflater_;
  // These only go from false to true: at the first IDAT, at the next chunk of another kind, and
  // when zlib reports the end of its stream.
  bool idatSeen_ = false, idatEnded_ = false, streamEnded_ = false;
  PngRaster raster_;
};

}  // namespace

PngRaster decode(const unsigned char* data, std::size_t size) { return Decoder(data, size).run(); }

}  // namespace tarnu::hostkit::zlibpng
