/*
 * Checks every TSFSCompressionLevel of the block codec: the block size it implies, round trips
 * through both BlockCodec and the free CompressBlock/DecompressBlock functions, and what happens
 * on empty, truncated, bit-flipped or oversized blocks. Decompression writes into a GuardedOutput,
 * whose trailing fill bytes show any write past the expected size. Other tests check that a reused
 * codec gives the same bytes as a fresh one, that codecs run on several threads at once, and that
 * unknown levels fail. The last tests exchange zlib and bzip2 blocks with the system zlib and the
 * bzip2 program.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "container/codec/Codec.h"
#include "support/TempDir.h"

namespace qb {
namespace {

using Bytes = std::vector<uint8_t>;
using L = TSFSCompressionLevel;

// The kind decides which checks apply: stored blocks are the input bytes as they are, and only
// zlib and bzip2 blocks verify their own content.
enum class Kind { stored, zlib, bzip2, ppm };

struct LevelCase {
  L level;
  const char* name;
  uint32_t blockSize;
  Kind kind;
};

// The kinds are interleaved in this order, so loops over kLevels switch the block format from one
// block to the next.
const LevelCase kLevels[] = {
    {L::sfsNone, "sfsNone", 1048576, Kind::stored},      {L::zlibFastest, "zlibFastest", 524288, Kind::zlib},
    {L::zlibNormal, "zlibNormal", 1048576, Kind::zlib},  {L::ppmNormal, "ppmNormal", 1048576, Kind::ppm},
    {L::ppmMax, "ppmMax", 1572864, Kind::ppm},           {L::zlibMax, "zlibMax", 1572864, Kind::zlib},
    {L::ppmFastest, "ppmFastest", 524288, Kind::ppm},    {L::bzipFastest, "bzipFastest", 524288, Kind::bzip2},
    {L::bzipNormal, "bzipNormal", 1048576, Kind::bzip2}, {L::bzipMax, "bzipMax", 1572864, Kind::bzip2},
};

// This lets gtest show a LevelCase by its name in failure messages.
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

Bytes Text(size_t size) {
  static const char* const words[] = {"backup", "session", "media", "folder", "restore", "the", "of", "block", "stream",
                                      "page",   "a",       "file",  "job",    "and",     "to",  "in", "level", "data"};
  // The fixed seed makes the output the same on every call, and Text(n) is a prefix of Text(m)
  // when n < m.
  std::mt19937 rng(7);
  std::string s;
  while (s.size() < size) {
    s += words[rng() % std::size(words)];
    s += (rng() % 11 == 0) ? ".\n" : " ";
  }
  s.resize(size);
  return Bytes(s.begin(), s.end());
}

// Text, random bytes, runs of one byte and counters, cut to exactly `size`.
Bytes Mixed(size_t size) {
  Bytes out;
  // The extra room covers the last piece, which can overshoot size by up to 40000 bytes before the
  // resize.
  out.reserve(size + 65536);
  uint32_t counter = 0;
  for (uint32_t part = 0; out.size() < size; ++part) {
    Bytes piece;
    // One cycle holds 40000 bytes of text, 30000 random bytes, 20000 copies of one value and 8000
    // four-byte counters (32000 bytes), so 122000 bytes in all. The counter keeps counting across
    // cycles.
    switch (part % 4) {
      case 0: piece = Text(40000); break;
      case 1: piece = RandomBytes(30000, part); break;
      case 2: piece.assign(20000, static_cast<uint8_t>(part)); break;
      case 3:
        for (int i = 0; i < 8000; ++i, ++counter)
          for (int k = 0; k < 4; ++k) piece.push_back(static_cast<uint8_t>(counter >> (8 * k)));
        break;
    }
    out.insert(out.end(), piece.begin(), piece.end());
  }
  out.resize(size);
  return out;
}

std::vector<std::pair<std::string, Bytes>> InputsFor(const LevelCase& c) {
  return {
      {"OneByte", Bytes{0x41}},
      {"RepeatedByteBlock", Bytes(c.blockSize, 0x5A)},
      {"Text", Text(50000)},
      {"RandomBytes", RandomBytes(70000, 3)},
      {"ExactBlockSize", Mixed(c.blockSize)},
  };
}

// A buffer of `expected` bytes followed by guard bytes that a decoder must
// leave alone.
struct GuardedOutput {
  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kFill = 0xEE;
  explicit GuardedOutput(size_t expected) : bytes(expected + kGuard, kFill), expected(expected) {}
  // The span covers only the expected bytes. Anything a decoder writes beyond it lands in the
  // kFill guard.
  std::span<uint8_t> span() { return std::span<uint8_t>(bytes.data(), expected); }
  bool GuardIntact() const {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(expected), bytes.end(),
                       [](uint8_t b) { return b == kFill; });
  }
  bool HoldsPrefix(const Bytes& data, size_t count) const {
    // This is false when count exceeds data, so it never reads past the end of data.
    return count <= data.size() &&
           std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(count), bytes.begin());
  }
  Bytes bytes;
  size_t expected;
};

class CodecLevelTest : public ::testing::TestWithParam<LevelCase> {};

INSTANTIATE_TEST_SUITE_P(AllLevels, CodecLevelTest, ::testing::ValuesIn(kLevels),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(CodecLevelTest, BlockSizeFollowsLevel) { EXPECT_EQ(BlockSizeForLevel(GetParam().level), GetParam().blockSize); }

TEST_P(CodecLevelTest, RoundTripsEveryInput) {
  const LevelCase& c = GetParam();
  BlockCodec codec;  // one object for all inputs: its reused state must not leak between blocks
  Bytes packed;
  for (const auto& [name, data] : InputsFor(c)) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(codec.Compress(data, packed, c.level));
    ASSERT_FALSE(packed.empty());
    if (c.kind == Kind::stored) {
      EXPECT_TRUE(packed == data);
    } else if (name == "RepeatedByteBlock") {
      // A block of one repeated byte must shrink below 1%. For example, 1048576 bytes must pack
      // into fewer than 10485.
      EXPECT_LT(packed.size(), data.size() / 100);
    }

    Bytes unpacked;
    ASSERT_TRUE(DecompressBlock(packed, unpacked, c.level, data.size()));
    EXPECT_TRUE(unpacked == data);

    GuardedOutput out(data.size());
    size_t outSize = 0;
    ASSERT_TRUE(codec.Decompress(packed, out.span(), c.level, outSize));
    EXPECT_EQ(outSize, data.size());
    EXPECT_TRUE(out.HoldsPrefix(data, data.size()));
    EXPECT_TRUE(out.GuardIntact());
  }
}

TEST_P(CodecLevelTest, EmptyInputAndZeroExpectedSizeFail) {
  const LevelCase& c = GetParam();
  Bytes packed{1, 2, 3};
  // packed starts non-empty to show that a failed compress clears it.
  EXPECT_FALSE(CompressBlock({}, packed, c.level));
  EXPECT_TRUE(packed.empty());

  Bytes data = Text(100);
  Bytes unpacked;
  ASSERT_TRUE(CompressBlock(data, packed, c.level));
  // An expected size of 0 fails even for a valid block.
  EXPECT_FALSE(DecompressBlock(packed, unpacked, c.level, 0));
  EXPECT_TRUE(unpacked.empty());
  EXPECT_FALSE(DecompressBlock({}, unpacked, c.level, data.size()));
}

// A stream that holds more than the expected size must fail without writing
// past the buffer; one that holds less succeeds with its own length (the
// caller compares it with the size it expects).
TEST_P(CodecLevelTest, ExpectedSizeBoundsTheOutput) {
  const LevelCase& c = GetParam();
  BlockCodec codec;
  for (const Bytes& data : {Text(20000), Bytes(c.blockSize, 0)}) {
    Bytes packed;
    ASSERT_TRUE(codec.Compress(data, packed, c.level));
    // Each of these sizes is smaller than the data: for 20000 bytes of text they are 1, 10000 and
    // 19999.
    for (size_t expected : {size_t{1}, data.size() / 2, data.size() - 1}) {
      SCOPED_TRACE(expected);
      GuardedOutput out(expected);
      // The preset value shows that a failure resets outSize to 0.
      size_t outSize = 12345;
      EXPECT_FALSE(codec.Decompress(packed, out.span(), c.level, outSize));
      EXPECT_EQ(outSize, 0u);
      EXPECT_TRUE(out.GuardIntact());
    }
    // A buffer one byte larger than needed still succeeds and reports the stream's own length.
    GuardedOutput roomy(data.size() + 1);
    size_t outSize = 0;
    EXPECT_TRUE(codec.Decompress(packed, roomy.span(), c.level, outSize));
    EXPECT_EQ(outSize, data.size());
    EXPECT_TRUE(roomy.HoldsPrefix(data, data.size()));
  }
}

TEST_P(CodecLevelTest, TruncatedBlocksFail) {
  const LevelCase& c = GetParam();
  const Bytes data = Text(8000);
  Bytes packed;
  ASSERT_TRUE(CompressBlock(data, packed, c.level));
  BlockCodec codec;
  // The cut moves one byte at a time through the first and last 64 bytes, where headers and
  // trailers sit, and seven at a time in between. A cut of 0 is an empty block.
  for (size_t cut = 0; cut < packed.size(); cut += (cut < 64 || packed.size() - cut < 64) ? 1 : 7) {
    SCOPED_TRACE(cut);
    GuardedOutput out(data.size());
    size_t outSize = 0;
    bool ok = codec.Decompress(std::span<const uint8_t>(packed.data(), cut), out.span(), c.level, outSize);
    EXPECT_TRUE(out.GuardIntact());
    if (c.kind == Kind::stored) {
      // A stored block carries no framing: the cut shows as a short block.
      EXPECT_EQ(ok, cut > 0);
      EXPECT_EQ(outSize, cut);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(outSize, 0u);
    }
  }
}

// A flipped bit never yields longer data. zlib and bzip2 blocks check their
// content: damage either fails the block or (in bits the format ignores, such
// as padding) leaves the content intact. PPM blocks carry no check of their
// own, so damage may decode to other bytes; the stream layer's block CRC
// rejects those.
TEST_P(CodecLevelTest, BitFlippedBlocksFailOrDecodeIntact) {
  const LevelCase& c = GetParam();
  const Bytes data = Text(8000);
  Bytes packed;
  ASSERT_TRUE(CompressBlock(data, packed, c.level));
  BlockCodec codec;
  const size_t bits = packed.size() * 8;
  int failures = 0;
  // Flips go bit by bit through the first and last 256 bits and every 13th bit between. For
  // example, bit 19 flips mask 0x08 in byte 2.
  for (size_t bit = 0; bit < bits; bit += (bit < 256 || bits - bit < 256) ? 1 : 13) {
    SCOPED_TRACE(bit);
    Bytes damaged = packed;
    damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    GuardedOutput out(data.size());
    size_t outSize = 0;
    bool ok = codec.Decompress(damaged, out.span(), c.level, outSize);
    ASSERT_TRUE(out.GuardIntact());
    // Whether it fails or succeeds, a damaged block never reports more than the original length.
    ASSERT_LE(outSize, data.size());
    if (c.kind == Kind::stored) {
      EXPECT_TRUE(ok);
      // A stored level returns the damaged bytes unchanged.
      EXPECT_TRUE(out.HoldsPrefix(damaged, damaged.size()));
      continue;
    }
    if (ok) {
      // A PPM block may decode damage to other bytes, so only zlib and bzip2 output is compared.
      if (c.kind != Kind::ppm) {
        EXPECT_EQ(outSize, data.size());
        EXPECT_TRUE(out.HoldsPrefix(data, data.size()));
      }
    } else {
      EXPECT_EQ(outSize, 0u);
      ++failures;
    }
  }
  if (c.kind != Kind::stored) {
    // At least one flip must fail, which shows the decoder does not ignore damage.
    EXPECT_GT(failures, 0);
  }
}

// One codec handling blocks of all levels in turn leaves the same bytes as a
// fresh codec per block.
TEST(Codec, ReusedCodecMatchesFreshCodec) {
  const Bytes data = Mixed(100000);
  BlockCodec reused;
  Bytes packed;  // its capacity carries over from block to block
  // The second round makes the first level follow the last one, so every switch between neighbours
  // in kLevels runs on a codec that has state.
  for (int round = 0; round < 2; ++round) {
    for (const LevelCase& c : kLevels) {
      SCOPED_TRACE(c.name);
      Bytes fresh;
      ASSERT_TRUE(CompressBlock(data, fresh, c.level));
      ASSERT_TRUE(reused.Compress(data, packed, c.level));
      EXPECT_TRUE(packed == fresh);
      Bytes unpacked(data.size());
      size_t outSize = 0;
      ASSERT_TRUE(reused.Decompress(packed, unpacked, c.level, outSize));
      EXPECT_TRUE(unpacked == data);
    }
  }
}

TEST(Codec, BlocksOnSeveralThreadsAtOnce) {
  std::vector<Bytes> inputs;
  for (uint32_t i = 0; i < 4; ++i) {
    // Inputs differ in length and in one flipped byte, so no two threads handle the same data.
    Bytes b = Mixed(60000 + 1000 * i);
    b[i] ^= 0xFF;
    inputs.push_back(std::move(b));
  }
  // The expected blocks are made up front on this thread, and the threads only read them.
  std::vector<std::vector<Bytes>> expected(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i)
    for (const LevelCase& c : kLevels) {
      Bytes packed;
      ASSERT_TRUE(CompressBlock(inputs[i], packed, c.level)) << c.name;
      expected[i].push_back(std::move(packed));
    }

  // Each thread writes only its own slot, so the count needs no lock.
  std::vector<int> mismatches(inputs.size(), 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < inputs.size(); ++i)
    threads.emplace_back([&, i] {
      BlockCodec codec;
      for (size_t k = 0; k < std::size(kLevels); ++k) {
        Bytes packed, unpacked;
        bool ok = codec.Compress(inputs[i], packed, kLevels[k].level) && packed == expected[i][k] &&
                  DecompressBlock(packed, unpacked, kLevels[k].level, inputs[i].size()) && unpacked == inputs[i];
        if (!ok) ++mismatches[i];
      }
    });
  for (auto& t : threads) t.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

TEST(Codec, UnknownLevelsFail) {
  const Bytes data = Text(1000);
  Bytes zlibBlock;
  ASSERT_TRUE(CompressBlock(data, zlibBlock, L::zlibNormal));
  for (int ordinal : {10, 11, 128, 255}) {
    SCOPED_TRACE(ordinal);
    auto level = static_cast<L>(ordinal);
    // An unknown ordinal still gets the default block size of 1048576, but compressing and
    // decompressing fail.
    EXPECT_EQ(BlockSizeForLevel(level), 1048576u);
    Bytes packed{9};
    EXPECT_FALSE(CompressBlock(data, packed, level));
    // A failed compress leaves the output empty.
    EXPECT_TRUE(packed.empty());
    Bytes unpacked;
    EXPECT_FALSE(DecompressBlock(zlibBlock, unpacked, level, data.size()));
    EXPECT_FALSE(DecompressBlock(data, unpacked, level, data.size()));
  }
}

// zlib blocks are plain zlib streams: header 0x78 (deflate, 32 KiB window) plus
// the level's FLEVEL bits; the system's zlib inflates ours, and ours reads what
// the system's zlib writes at the same level.
TEST(Codec, ZlibBlocksInterchangeWithSystemZlib) {
  struct Case {
    L level;
    int zlibLevel;
    uint8_t secondByte;
  };
  // The second byte holds FLEVEL in its top two bits plus a check value that makes the 16-bit
  // header a multiple of 31. For example, 0x7801 = 30721 = 31 × 991, and 0x5E has FLEVEL 1, which
  // zlib writes for levels 2 to 5.
  const Case cases[] = {{L::zlibFastest, 1, 0x01}, {L::zlibNormal, 5, 0x5E}, {L::zlibMax, 9, 0xDA}};
  const Bytes data = Mixed(400000);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.level));
    Bytes packed;
    ASSERT_TRUE(CompressBlock(data, packed, c.level));
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(packed[0], 0x78);
    EXPECT_EQ(packed[1], c.secondByte);
    Bytes out(data.size());
    uLongf outLen = static_cast<uLongf>(out.size());
    ASSERT_EQ(uncompress(out.data(), &outLen, packed.data(), static_cast<uLong>(packed.size())), Z_OK);
    EXPECT_EQ(outLen, data.size());
    EXPECT_TRUE(out == data);

    // compressBound gives the worst-case size, so compress2 cannot run out of room.
    Bytes reference(compressBound(static_cast<uLong>(data.size())));
    uLongf referenceLen = static_cast<uLongf>(reference.size());
    ASSERT_EQ(compress2(reference.data(), &referenceLen, data.data(), static_cast<uLong>(data.size()), c.zlibLevel),
              Z_OK);
    reference.resize(referenceLen);
    Bytes unpacked;
    ASSERT_TRUE(DecompressBlock(reference, unpacked, c.level, data.size()));
    EXPECT_TRUE(unpacked == data);
  }
}

TEST(Codec, Bzip2BlocksDecompressWithBzip2Program) {
  struct Case {
    L level;
    char sizeDigit;
  };
  const Case cases[] = {{L::bzipFastest, '2'}, {L::bzipNormal, '6'}, {L::bzipMax, '9'}};
  const Bytes data = Mixed(300000);
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sizeDigit);
    Bytes packed;
    ASSERT_TRUE(CompressBlock(data, packed, c.level));
    ASSERT_GE(packed.size(), 4u);
    // The digit after "BZh" is the block size in units of 100 kB that a bzip2 stream declares.
    EXPECT_EQ(std::string(packed.begin(), packed.begin() + 4), std::string("BZh") + c.sizeDigit);
    const auto in = dir / (std::string("block") + c.sizeDigit + ".bz2");
    const auto out = dir / (std::string("block") + c.sizeDigit);
    test::WriteFileBytes(in, std::string(packed.begin(), packed.end()));
    // The shell runs the bzip2 found on PATH, and the paths are single-quoted so spaces in the
    // temporary directory survive. A nonzero exit fails the test.
    const std::string command = "bzip2 -d -c '" + in.string() + "' > '" + out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string result = test::ReadFileBytes(out);
    EXPECT_TRUE(result == std::string(data.begin(), data.end()));
  }
}

}  // namespace
}  // namespace qb
