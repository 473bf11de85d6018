/*
 * Maps each compression level to a coding method, a method parameter and a block size, and sends
 * whole blocks to the matching coder: a plain copy, libdeflate zlib streams, the TBzip2Encoder
 * with libbz2 for decoding, or the PPM glue. BlockCodec owns a State holding a libdeflate
 * compressor (rebuilt when the zlib level changes), a decompressor made on first use and a PPM
 * coder, so reusing one BlockCodec across blocks keeps them. bzip2 compression uses a per-thread
 * encoder, while bzip2 decoding sets up a fresh libbz2 stream for each block. Decompress turns
 * every exception into false, and the one-shot functions build a temporary BlockCodec per call.
 */
#include "container/codec/Codec.h"

#include <bzlib.h>
#include <libdeflate.h>

#include <cstring>
#include <string>

#include "container/codec/Bzip2Encoder.h"
#include "container/codec/CodecPpm.h"
#include "container/codec/ppmd/PpmdCoder.h"

namespace qb {
namespace {

// unknown is never produced from a named level; both Compress and Decompress return false on it.
enum class Method { stored, zlib, bzip2, ppm, unknown };

struct LevelInfo {
  Method method;
  int parameter;  // zlib level or bzip2 block size (x100 kB)
  uint32_t blockSize;
};

LevelInfo InfoOf(TSFSCompressionLevel level) {
  switch (level) {
    // PPM levels carry parameter 0 because their order and memory come from CodecPpm's own table;
    // stored ignores it.
    case TSFSCompressionLevel::sfsNone: return {Method::stored, 0, 1048576};
    case TSFSCompressionLevel::zlibFastest: return {Method::zlib, 1, 524288};
    case TSFSCompressionLevel::zlibNormal: return {Method::zlib, 5, 1048576};
    case TSFSCompressionLevel::ppmNormal: return {Method::ppm, 0, 1048576};
    case TSFSCompressionLevel::ppmMax: return {Method::ppm, 0, 1572864};
    case TSFSCompressionLevel::zlibMax: return {Method::zlib, 9, 1572864};
    case TSFSCompressionLevel::ppmFastest: return {Method::ppm, 0, 524288};
    case TSFSCompressionLevel::bzipFastest: return {Method::bzip2, 2, 524288};
    case TSFSCompressionLevel::bzipNormal: return {Method::bzip2, 6, 1048576};
    case TSFSCompressionLevel::bzipMax: return {Method::bzip2, 9, 1572864};
  }
  // Reached only for ordinals 10 to 255, which the uint8_t enum can hold when read from a file;
  // e.g. ordinal 12 gives {unknown, 0, 1048576}.
  return {Method::unknown, 0, 1048576};
}

// e.g. BzMessage("error ", -4) gives "error -4".
std::string BzMessage(const char* text, int code) { return text + std::to_string(code); }

// Frees a bzip2 stream however the function that set it up is left.
template <int (*End)(bz_stream*)>
struct BzStreamGuard {
  // Built only after BZ2_bzDecompressInit returned BZ_OK, so End always receives an initialised
  // stream.
  bz_stream* stream;
  ~BzStreamGuard() { End(stream); }
};

}  // namespace

uint32_t BlockSizeForLevel(TSFSCompressionLevel level) { return InfoOf(level).blockSize; }

// zlib blocks are complete zlib streams (RFC 1950 around deflate, 32 KiB
// window) written and read with libdeflate: every zlib inflater reads them, and
// it packs and unpacks whole blocks two to three times faster than zlib itself.
struct BlockCodec::State {
  libdeflate_compressor* deflater = nullptr;
  int deflaterLevel = 0;
  libdeflate_decompressor* inflater = nullptr;
  // PPM coder; keeps its model memory while blocks ask for the same size.
  TPpmdCoder ppm;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (deflater) libdeflate_free_compressor(deflater);
    if (inflater) libdeflate_free_decompressor(inflater);
  }

  void CompressZlib(std::span<const uint8_t> input, std::vector<uint8_t>& output, int zlibLevel) {
    // A libdeflate compressor is bound to one level, so a change of level frees and reallocates
    // it; alternating levels 1 and 9 rebuilds it on every call.
    if (!deflater || deflaterLevel != zlibLevel) {
      if (deflater) libdeflate_free_compressor(deflater);
      deflater = libdeflate_alloc_compressor(zlibLevel);
      deflaterLevel = zlibLevel;
      if (!deflater) throw ECompressionError("error");
    }
    // Sizing to the worst-case bound means a 0 return can only be a failure, never lack of room;
    // the vector is then shrunk to the real length, keeping its capacity.
    output.resize(libdeflate_zlib_compress_bound(deflater, input.size()));
    const size_t n = libdeflate_zlib_compress(deflater, input.data(), input.size(), output.data(), output.size());
    if (n == 0) throw ECompressionError("error");
    output.resize(n);
  }

  size_t DecompressZlib(std::span<const uint8_t> input, std::span<uint8_t> output) {
    if (!inflater) {
      inflater = libdeflate_alloc_decompressor();
      if (!inflater) throw EDecompressionError("error");
    }
    // A stream that would not fit the block, or that is cut short or damaged
    // (the Adler-32 trailer included), is refused.
    size_t used = 0;
    size_t produced = 0;
    // Passing &produced lets a stream that ends before filling `output` succeed with the shorter
    // count, as the header's contract allows.
    if (libdeflate_zlib_decompress_ex(inflater, input.data(), input.size(), output.data(), output.size(), &used,
                                      &produced) != LIBDEFLATE_SUCCESS)
      throw EDecompressionError("error");
    return produced;
  }
};

namespace {

void CompressBzip2(std::span<const uint8_t> input, std::vector<uint8_t>& output, int blockSize100k) {
  // Work buffers stay with the worker thread between blocks.
  thread_local TBzip2Encoder encoder;
  // The encoder appends, so the vector is emptied first to hold only this stream.
  output.clear();
  encoder.Compress(input, blockSize100k, output);
}

size_t DecompressBzip2(std::span<const uint8_t> input, std::span<uint8_t> output) {
  // Zero-initialising leaves bzalloc, bzfree and opaque null, which makes libbz2 use its default
  // allocator.
  bz_stream bz{};
  int rc = BZ2_bzDecompressInit(&bz, /*verbosity*/ 0, /*small*/ 0);
  if (rc != BZ_OK) throw EBZDecompressionError(BzMessage("error ", rc));
  BzStreamGuard<BZ2_bzDecompressEnd> guard{&bz};
  bz.next_in = const_cast<char*>(reinterpret_cast<const char*>(input.data()));
  // Fits in unsigned int because Decompress refuses inputs and outputs above kMaxCodecBlockBytes
  // (1 GiB) before calling here.
  bz.avail_in = static_cast<unsigned int>(input.size());
  bz.next_out = reinterpret_cast<char*>(output.data());
  bz.avail_out = static_cast<unsigned int>(output.size());
  // BZ2_bzDecompress returns at the stream's end, on an error, or when the
  // input is used up or the output is full.
  rc = BZ2_bzDecompress(&bz);
  // e.g. output of 1048576 bytes with 48576 left unused returns 1000000.
  if (rc == BZ_STREAM_END) return output.size() - bz.avail_out;
  if (rc != BZ_OK) throw EBZDecompressionError(BzMessage("error ", rc));
  // BZ_OK with room left in the output means the input ran out before the end-of-stream mark.
  if (bz.avail_out != 0) throw EBZDecompressionError("error: stream cut short");
  // The output is full: the block is good only when the stream ends here.
  char spare = 0;
  // A one-byte probe: more data would land in `spare` (avail_out 0) or leave the stream
  // unfinished; only BZ_STREAM_END with the byte untouched is accepted.
  bz.next_out = &spare;
  bz.avail_out = 1;
  if (BZ2_bzDecompress(&bz) != BZ_STREAM_END || bz.avail_out != 1)
    throw EBZDecompressionError("error: stream longer than the block");
  return output.size();
}

}  // namespace

// State is allocated up front, so every method of a codec that has not been moved from may
// dereference m_state.
BlockCodec::BlockCodec() : m_state(std::make_unique<State>()) {}
BlockCodec::~BlockCodec() = default;
BlockCodec::BlockCodec(BlockCodec&&) noexcept = default;
BlockCodec& BlockCodec::operator=(BlockCodec&&) noexcept = default;

bool BlockCodec::Compress(std::span<const uint8_t> input, std::vector<uint8_t>& output, TSFSCompressionLevel level) {
  output.clear();
  // Output was cleared first, so these early refusals leave it empty as documented.
  if (input.empty() || input.size() > kMaxCodecBlockBytes) return false;
  LevelInfo info = InfoOf(level);
  switch (info.method) {
    case Method::stored: output.assign(input.begin(), input.end()); break;
    case Method::zlib: m_state->CompressZlib(input, output, info.parameter); break;
    case Method::bzip2: CompressBzip2(input, output, info.parameter); break;
    case Method::ppm:
      // A failed PPM block is cleared so the final check reports false.
      if (!detail::CompressPpmBlock(m_state->ppm, input, output, level)) output.clear();
      break;
    case Method::unknown: return false;
  }
  // Any coder that yielded no bytes also counts as a failure.
  return !output.empty();
}

bool BlockCodec::Decompress(std::span<const uint8_t> input, std::span<uint8_t> output, TSFSCompressionLevel level,
                            size_t& outSize) noexcept {
  outSize = 0;
  // An empty output (expected size 0) is refused before any coder runs.
  if (output.empty() || output.size() > kMaxCodecBlockBytes || input.size() > kMaxCodecBlockBytes) return false;
  try {
    size_t produced = 0;
    switch (InfoOf(level).method) {
      case Method::stored:
        // A stored block shorter than `output` succeeds with its own length; an empty one yields 0
        // and fails below.
        if (input.size() > output.size()) return false;
        if (!input.empty()) std::memcpy(output.data(), input.data(), input.size());
        produced = input.size();
        break;
      case Method::zlib: produced = m_state->DecompressZlib(input, output); break;
      case Method::bzip2: produced = DecompressBzip2(input, output); break;
      case Method::ppm:
        if (!detail::DecompressPpmBlock(m_state->ppm, input, output, level, produced)) return false;
        if (produced > output.size()) return false;
        break;
      case Method::unknown: return false;
    }
    // Zero produced bytes is always failure, e.g. an empty stored block or a stream that decodes
    // to nothing.
    if (produced == 0) return false;
    outSize = produced;
    return true;
  } catch (...) {
    outSize = 0;
    return false;
  }
}

bool CompressBlock(std::span<const uint8_t> input, std::vector<uint8_t>& output, TSFSCompressionLevel level) {
  // The temporary codec builds and frees its libdeflate state on every call; a reused BlockCodec
  // avoids that for many blocks.
  BlockCodec codec;
  return codec.Compress(input, output, level);
}

bool DecompressBlock(std::span<const uint8_t> input, std::span<uint8_t> output, TSFSCompressionLevel level,
                     size_t& outSize) noexcept {
  outSize = 0;
  try {
    // Constructing the codec allocates State and may throw, hence the outer try.
    BlockCodec codec;
    return codec.Decompress(input, output, level, outSize);
  } catch (...) {
    return false;
  }
}

bool DecompressBlock(std::span<const uint8_t> input, std::vector<uint8_t>& output, TSFSCompressionLevel level,
                     size_t expectedSize) {
  size_t produced = 0;
  bool ok = false;
  try {
    // A very large expectedSize may throw here; the catch leaves ok false and the vector is
    // emptied below.
    output.resize(expectedSize);
    ok = DecompressBlock(input, std::span<uint8_t>(output), level, produced);
  } catch (...) {
    ok = false;
  }
  // e.g. expectedSize 1048576 with a stream of 1000000 bytes leaves 1000000 bytes and returns
  // true; the caller compares the size.
  output.resize(ok ? produced : 0);
  return ok;
}

}  // namespace qb
