#include <gtest/gtest.h>

#include <bzlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "container/codec/Bzip2Encoder.h"

namespace qb {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Random(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

Bytes Repeat(const std::string& unit, size_t size) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(unit[i % unit.size()]);
  return out;
}

// Runs of every length from 1 to 600 of alternating bytes: the run-length
// stage's edges (3, 4, 5, 255, 256, 259, 260) and runs split over blocks.
Bytes Runs() {
  Bytes out;
  for (int length = 1; length <= 600; ++length)
    out.insert(out.end(), static_cast<size_t>(length), length % 2 ? 'x' : 0);
  return out;
}

Bytes Words(size_t size, uint32_t seed) {
  static const char* const words[] = {"backup", "session", "media", "folder", "restore", "the", "of",
                                      "block",  "stream",  "page",  "a",      "file",    "job", "and"};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    const std::string w = words[rng() % 14];
    out.insert(out.end(), w.begin(), w.end());
    out.push_back(rng() % 9 == 0 ? '\n' : ' ');
  }
  out.resize(size);
  return out;
}

Bytes AllValues() {
  Bytes out;
  for (int i = 0; i < 256; ++i) out.push_back(static_cast<uint8_t>(i));
  for (int i = 255; i >= 0; --i) out.push_back(static_cast<uint8_t>(i));
  return out;
}

// What the bzip2 library makes of a stream; fails the test when it refuses it.
Bytes Decode(const Bytes& packed, size_t expected) {
  Bytes out(expected + 1);
  auto length = static_cast<unsigned int>(out.size());
  const int rc = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &length,
                                            const_cast<char*>(reinterpret_cast<const char*>(packed.data())),
                                            static_cast<unsigned int>(packed.size()), 0, 0);
  EXPECT_EQ(rc, BZ_OK);
  out.resize(rc == BZ_OK ? length : 0);
  return out;
}

Bytes LibraryPacked(const Bytes& data, int level) {
  Bytes out(data.size() + data.size() / 100 + 600);
  auto length = static_cast<unsigned int>(out.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &length,
                                     const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                                     static_cast<unsigned int>(data.size()), level, 0, 0),
            BZ_OK);
  out.resize(length);
  return out;
}

struct Case {
  const char* name;
  Bytes data;
};

// Every input, at block sizes that give one block and several, comes back
// whole from the bzip2 library (which checks each block's CRC and the
// stream's), and the encoder reused between streams writes the same bytes
// as a fresh one.
TEST(Bzip2EncoderTest, LibraryDecodesEveryInputAtEveryBlockSize) {
  const Case cases[] = {
      {"one byte", Bytes{'q'}},
      {"two bytes", Bytes{'a', 'b'}},
      {"all values", AllValues()},
      {"zeros", Bytes(1100000, 0)},
      {"runs", Runs()},
      {"period 3", Repeat("abc", 350000)},
      {"period 1 after runs", Repeat("aaaab", 300000)},
      {"nearly periodic",
       [] {
         Bytes b = Repeat("abcd", 200000);
         b[123457] = 'z';
         return b;
       }()},
      {"random", Random(1300000, 5)},
      {"words", Words(900000, 6)},
      {"one value then another",
       [] {
         Bytes b(250000, 0xFF);
         b.insert(b.end(), 250000, 0x01);
         return b;
       }()},
  };
  TBzip2Encoder reused;
  for (const Case& c : cases) {
    for (int level : {1, 6, 9}) {
      SCOPED_TRACE(testing::Message() << c.name << " at level " << level);
      Bytes packed;
      reused.Compress(c.data, level, packed);
      ASSERT_GE(packed.size(), 4u);
      EXPECT_EQ(std::string(packed.begin(), packed.begin() + 4), "BZh" + std::to_string(level));
      EXPECT_TRUE(Decode(packed, c.data.size()) == c.data);
      TBzip2Encoder fresh;
      Bytes again;
      fresh.Compress(c.data, level, again);
      EXPECT_TRUE(again == packed);
    }
  }
}

// Blocks that end exactly at the block limit and one byte either side.
TEST(Bzip2EncoderTest, BlockLimitEdges) {
  TBzip2Encoder encoder;
  for (size_t size : {99977u, 99980u, 99981u, 99982u, 199962u}) {
    SCOPED_TRACE(size);
    const Bytes data = Random(size, static_cast<uint32_t>(size));
    Bytes packed;
    encoder.Compress(data, 1, packed);
    EXPECT_TRUE(Decode(packed, data.size()) == data);
  }
}

// The encoder compresses as well as the bzip2 library (within 1%) on data
// that compresses and data that does not.
TEST(Bzip2EncoderTest, SizesMatchTheLibrary) {
  TBzip2Encoder encoder;
  for (const Bytes& data : {Words(1000000, 9), Random(600000, 10), Runs()}) {
    Bytes packed;
    encoder.Compress(data, 6, packed);
    const size_t library = LibraryPacked(data, 6).size();
    EXPECT_LE(packed.size(), library + library / 100) << data.size();
  }
}

TEST(Bzip2EncoderTest, AppendsToWhatTheOutputHolds) {
  TBzip2Encoder encoder;
  Bytes out{'x', 'y'};
  const Bytes data = Words(5000, 3);
  encoder.Compress(data, 6, out);
  EXPECT_EQ(out[0], 'x');
  EXPECT_EQ(out[1], 'y');
  EXPECT_TRUE(Decode(Bytes(out.begin() + 2, out.end()), data.size()) == data);
}

}  // namespace
}  // namespace qb
