#include "container/codec/Codec.h"

#include <bzlib.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "container/codec/CodecPpm.h"
#include "container/codec/ppmd/PpmdCoder.h"

namespace qb {
namespace {

enum class Method { stored, zlib, bzip2, ppm, unknown };

struct LevelInfo {
  Method method;
  int parameter;  // zlib level or bzip2 block size (x100 kB)
  uint32_t blockSize;
};

LevelInfo InfoOf(TSFSCompressionLevel level) {
  switch (level) {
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
  return {Method::unknown, 0, 1048576};
}

// zlib's window bits and memory level for container blocks.
constexpr int kZlibWindowBits = 15;
constexpr int kZlibMemLevel = 8;

std::string BzMessage(const char* text, int code) { return text + std::to_string(code); }

// Frees a bzip2 stream however the function that set it up is left.
template <int (*End)(bz_stream*)>
struct BzStreamGuard {
  bz_stream* stream;
  ~BzStreamGuard() { End(stream); }
};

}  // namespace

uint32_t BlockSizeForLevel(TSFSCompressionLevel level) { return InfoOf(level).blockSize; }

struct BlockCodec::State {
  // Deflate stream set up for `deflaterLevel`; reset before each block.
  z_stream deflater{};
  bool deflaterReady = false;
  int deflaterLevel = 0;
  // Inflate stream; reset before each block.
  z_stream inflater{};
  bool inflaterReady = false;
  // PPM coder; keeps its model memory while blocks ask for the same size.
  TPpmdCoder ppm;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (deflaterReady) deflateEnd(&deflater);
    if (inflaterReady) inflateEnd(&inflater);
  }

  void PrepareDeflater(int zlibLevel) {
    if (deflaterReady && deflaterLevel == zlibLevel) {
      if (deflateReset(&deflater) != Z_OK) throw ECompressionError("error");
      return;
    }
    if (deflaterReady) {
      deflateEnd(&deflater);
      deflaterReady = false;
    }
    deflater = z_stream{};
    if (deflateInit2(&deflater, zlibLevel, Z_DEFLATED, kZlibWindowBits, kZlibMemLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK)
      throw ECompressionError("error");
    deflaterReady = true;
    deflaterLevel = zlibLevel;
  }

  void PrepareInflater() {
    if (inflaterReady) {
      if (inflateReset(&inflater) != Z_OK) throw EDecompressionError("error");
      return;
    }
    inflater = z_stream{};
    if (inflateInit2(&inflater, kZlibWindowBits) != Z_OK) throw EDecompressionError("error");
    inflaterReady = true;
  }

  void CompressZlib(std::span<const uint8_t> input, std::vector<uint8_t>& output, int zlibLevel) {
    PrepareDeflater(zlibLevel);
    z_stream& z = deflater;
    // deflateBound covers a single Z_FINISH call over all the input.
    output.resize(deflateBound(&z, static_cast<uLong>(input.size())));
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = output.data();
    z.avail_out = static_cast<uInt>(output.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw ECompressionError("error");
    output.erase(output.end() - static_cast<std::ptrdiff_t>(z.avail_out), output.end());
  }

  size_t DecompressZlib(std::span<const uint8_t> input, std::span<uint8_t> output) {
    PrepareInflater();
    z_stream& z = inflater;
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = output.data();
    z.avail_out = static_cast<uInt>(output.size());
    // With Z_NO_FLUSH inflate returns only at the stream's end, on an error,
    // or when the input is used up or the output is full.
    int rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) return output.size() - z.avail_out;
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw EDecompressionError("error");
    if (z.avail_out != 0) throw EDecompressionError("error");  // input ended first
    // The output is full: the block is good only when the stream ends here,
    // which inflate reports without writing to a one-byte spare buffer.
    uint8_t spare = 0;
    z.next_out = &spare;
    z.avail_out = 1;
    if (inflate(&z, Z_NO_FLUSH) != Z_STREAM_END || z.avail_out != 1)
      throw EDecompressionError("error");
    return output.size();
  }
};

namespace {

void CompressBzip2(std::span<const uint8_t> input, std::vector<uint8_t>& output, int blockSize100k) {
  // libbz2's documented worst case: 1% larger than the input plus 600 bytes.
  output.resize(input.size() + input.size() / 100 + 600);
  auto destLen = static_cast<unsigned int>(output.size());
  int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(output.data()), &destLen,
                                    const_cast<char*>(reinterpret_cast<const char*>(input.data())),
                                    static_cast<unsigned int>(input.size()), blockSize100k,
                                    /*verbosity*/ 0, /*workFactor*/ 0);
  if (rc != BZ_OK) throw EBZCompressionError(BzMessage("error ", rc));
  output.resize(destLen);
}

size_t DecompressBzip2(std::span<const uint8_t> input, std::span<uint8_t> output) {
  bz_stream bz{};
  int rc = BZ2_bzDecompressInit(&bz, /*verbosity*/ 0, /*small*/ 0);
  if (rc != BZ_OK) throw EBZDecompressionError(BzMessage("error ", rc));
  BzStreamGuard<BZ2_bzDecompressEnd> guard{&bz};
  bz.next_in = const_cast<char*>(reinterpret_cast<const char*>(input.data()));
  bz.avail_in = static_cast<unsigned int>(input.size());
  bz.next_out = reinterpret_cast<char*>(output.data());
  bz.avail_out = static_cast<unsigned int>(output.size());
  // BZ2_bzDecompress returns at the stream's end, on an error, or when the
  // input is used up or the output is full.
  rc = BZ2_bzDecompress(&bz);
  if (rc == BZ_STREAM_END) return output.size() - bz.avail_out;
  if (rc != BZ_OK) throw EBZDecompressionError(BzMessage("error ", rc));
  if (bz.avail_out != 0) throw EBZDecompressionError("error: stream cut short");
  // The output is full: the block is good only when the stream ends here.
  char spare = 0;
  bz.next_out = &spare;
  bz.avail_out = 1;
  if (BZ2_bzDecompress(&bz) != BZ_STREAM_END || bz.avail_out != 1)
    throw EBZDecompressionError("error: stream longer than the block");
  return output.size();
}

}  // namespace

BlockCodec::BlockCodec() : m_state(std::make_unique<State>()) {}
BlockCodec::~BlockCodec() = default;
BlockCodec::BlockCodec(BlockCodec&&) noexcept = default;
BlockCodec& BlockCodec::operator=(BlockCodec&&) noexcept = default;

bool BlockCodec::Compress(std::span<const uint8_t> input, std::vector<uint8_t>& output,
                          TSFSCompressionLevel level) {
  output.clear();
  if (input.empty() || input.size() > kMaxCodecBlockBytes) return false;
  LevelInfo info = InfoOf(level);
  switch (info.method) {
    case Method::stored:
      output.assign(input.begin(), input.end());
      break;
    case Method::zlib:
      m_state->CompressZlib(input, output, info.parameter);
      break;
    case Method::bzip2:
      CompressBzip2(input, output, info.parameter);
      break;
    case Method::ppm:
      if (!detail::CompressPpmBlock(m_state->ppm, input, output, level)) output.clear();
      break;
    case Method::unknown:
      return false;
  }
  return !output.empty();
}

bool BlockCodec::Decompress(std::span<const uint8_t> input, std::span<uint8_t> output,
                            TSFSCompressionLevel level, size_t& outSize) noexcept {
  outSize = 0;
  if (output.empty() || output.size() > kMaxCodecBlockBytes || input.size() > kMaxCodecBlockBytes)
    return false;
  try {
    size_t produced = 0;
    switch (InfoOf(level).method) {
      case Method::stored:
        if (input.size() > output.size()) return false;
        if (!input.empty()) std::memcpy(output.data(), input.data(), input.size());
        produced = input.size();
        break;
      case Method::zlib:
        produced = m_state->DecompressZlib(input, output);
        break;
      case Method::bzip2:
        produced = DecompressBzip2(input, output);
        break;
      case Method::ppm:
        if (!detail::DecompressPpmBlock(m_state->ppm, input, output, level, produced)) return false;
        if (produced > output.size()) return false;
        break;
      case Method::unknown:
        return false;
    }
    if (produced == 0) return false;
    outSize = produced;
    return true;
  } catch (...) {
    outSize = 0;
    return false;
  }
}

bool CompressBlock(std::span<const uint8_t> input, std::vector<uint8_t>& output,
                   TSFSCompressionLevel level) {
  BlockCodec codec;
  return codec.Compress(input, output, level);
}

bool DecompressBlock(std::span<const uint8_t> input, std::span<uint8_t> output,
                     TSFSCompressionLevel level, size_t& outSize) noexcept {
  outSize = 0;
  try {
    BlockCodec codec;
    return codec.Decompress(input, output, level, outSize);
  } catch (...) {
    return false;
  }
}

bool DecompressBlock(std::span<const uint8_t> input, std::vector<uint8_t>& output,
                     TSFSCompressionLevel level, size_t expectedSize) {
  size_t produced = 0;
  bool ok = false;
  try {
    output.resize(expectedSize);
    ok = DecompressBlock(input, std::span<uint8_t>(output), level, produced);
  } catch (...) {
    ok = false;
  }
  output.resize(ok ? produced : 0);
  return ok;
}

}  // namespace qb
