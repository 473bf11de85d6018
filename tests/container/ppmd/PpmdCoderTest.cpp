/*
 * Checks TPpmdCoder on its own, outside the container. Blocks must start with the expected info
 * word for each level, round trip text, records, random and edge-case data, and restart
 * identically when model memory runs out. One coder is reused to show that earlier calls leave no
 * trace, and coders on two threads must match a single-threaded run. Decompress must refuse wrong
 * sizes, altered info words, truncated blocks, trailing bytes and garbage without writing outside
 * the span it is given.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "container/codec/ppmd/PpmdCoder.h"

namespace qb {
namespace {

struct Level {
  const char* name;
  int order;
  int memoryMB;
  uint32_t infoWord;
};

// Each level pairs an order and a memory size in MB with the info word its blocks must start with.
constexpr Level kLevels[] = {
    {"ppmFastest", 3, 10, 0x00006092},
    {"ppmNormal", 5, 25, 0x00006184},
    {"ppmMax", 13, 50, 0x0000631C},
};

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Word-like text from a small vocabulary: compressible, with long repeats.
std::vector<uint8_t> WordText(size_t size, uint32_t seed, int vocabulary = 400) {
  std::mt19937 rng(seed);
  std::vector<std::string> words;
  for (int i = 0; i < vocabulary; ++i) {
    std::string w;
    const int len = 2 + static_cast<int>(rng() % 9);
    for (int k = 0; k < len; ++k) w.push_back(static_cast<char>('a' + rng() % 26));
    words.push_back(w);
  }
  std::vector<uint8_t> out;
  while (out.size() < size) {
    const std::string& w = words[rng() % words.size()];
    out.insert(out.end(), w.begin(), w.end());
    out.push_back(rng() % 17 == 0 ? '\n' : ' ');
  }
  out.resize(size);
  return out;
}

// Structured binary: little-endian records with slowly changing fields.
std::vector<uint8_t> RecordBytes(size_t size) {
  // Each record is four little-endian 32-bit fields: a counter, a value derived from it, a
  // constant, and the counter shifted right by 4.
  std::vector<uint8_t> out;
  uint32_t counter = 0;
  while (out.size() < size) {
    const uint32_t fields[4] = {counter, counter * 3 + 7, 0xDEADBEEF, counter >> 4};
    for (uint32_t f : fields) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(f >> (8 * i)));
    }
    ++counter;
  }
  out.resize(size);
  return out;
}

std::vector<uint8_t> Compress(TPpmdCoder& coder, const std::vector<uint8_t>& data, int order, int mb) {
  std::vector<uint8_t> block;
  // Compress appends to its output, so each call here starts from an empty vector.
  coder.Compress(data, order, mb, block);
  return block;
}

uint32_t InfoWordOf(const std::vector<uint8_t>& block) {
  // The first four bytes of a block, read as a little-endian word.
  return uint32_t(block[0]) | uint32_t(block[1]) << 8 | uint32_t(block[2]) << 16 | uint32_t(block[3]) << 24;
}

TEST(PpmdCoderTest, BlocksStartWithTheInfoWordOfTheirLevel) {
  TPpmdCoder coder;
  const std::vector<uint8_t> data = WordText(1000, 1);
  for (const Level& level : kLevels) {
    SCOPED_TRACE(level.name);
    EXPECT_EQ(TPpmdCoder::InfoWord(level.order, level.memoryMB), level.infoWord);
    EXPECT_EQ(InfoWordOf(Compress(coder, data, level.order, level.memoryMB)), level.infoWord);
  }
}

TEST(PpmdCoderTest, RoundTripsTextBinaryAndRandomDataAtEveryLevel) {
  struct Sample {
    const char* name;
    std::vector<uint8_t> data;
  };
  const Sample samples[] = {
      {"empty", {}},
      {"one byte", {0x41}},
      {"all byte values",
       [] {
         std::vector<uint8_t> v;
         for (int r = 0; r < 3; ++r)
           for (int i = 0; i < 256; ++i) v.push_back(static_cast<uint8_t>(r == 1 ? 255 - i : i));
         return v;
       }()},
      {"run of zeros", std::vector<uint8_t>(70000, 0)},
      {"text", WordText(200000, 7)},
      {"records", RecordBytes(150000)},
      {"random", RandomBytes(100000, 3)},
  };
  // Separate coders for encoding and decoding, so decoding cannot rely on state the encoder left
  // behind.
  TPpmdCoder encoder;
  TPpmdCoder decoder;
  for (const Level& level : kLevels) {
    for (const Sample& sample : samples) {
      SCOPED_TRACE(std::string(level.name) + " / " + sample.name);
      const std::vector<uint8_t> block = Compress(encoder, sample.data, level.order, level.memoryMB);
      // The output is prefilled with 0x5A, so any byte the decoder failed to write shows up as a
      // difference.
      std::vector<uint8_t> restored(sample.data.size(), 0x5A);
      ASSERT_TRUE(decoder.Decompress(block, restored));
      EXPECT_TRUE(restored == sample.data);
    }
  }
}

TEST(PpmdCoderTest, TextCompressesAndRandomDataStaysNearItsSize) {
  TPpmdCoder coder;
  const std::vector<uint8_t> text = WordText(200000, 11);
  const std::vector<uint8_t> random = RandomBytes(200000, 12);
  // Text must shrink below half its size at order 5 with 25 MB.
  EXPECT_LT(Compress(coder, text, 5, 25).size(), text.size() / 2);
  const size_t randomSize = Compress(coder, random, 5, 25).size();
  // Random data grows a little, but never beyond the bound OutputBound reports for its size.
  EXPECT_GT(randomSize, random.size());
  EXPECT_LE(randomSize, TPpmdCoder::OutputBound(random.size()));
}

// Order 13 over little memory runs out several times; the decoder must
// restart at exactly the same points.
TEST(PpmdCoderTest, RoundTripsWhenTheModelMemoryIsExhausted) {
  const std::vector<uint8_t> data = WordText(600000, 5, 5000);
  TPpmdCoder coder;
  // Order 13 with only 2 MB over 600000 bytes of text from 5000 words must restart the model at
  // least twice.
  const std::vector<uint8_t> block = Compress(coder, data, 13, 2);
  const uint32_t restarts = coder.LastRestartCount();
  EXPECT_GE(restarts, 2u);

  std::vector<uint8_t> restored(data.size());
  ASSERT_TRUE(coder.Decompress(block, restored));
  // The decoder must restart exactly as many times as the encoder did.
  EXPECT_EQ(coder.LastRestartCount(), restarts);
  EXPECT_TRUE(restored == data);
}

TEST(PpmdCoderTest, ReusedCoderGivesTheSameBytesAsAFreshOne) {
  const std::vector<uint8_t> a = WordText(300000, 21, 3000);
  const std::vector<uint8_t> b = RandomBytes(50000, 22);
  TPpmdCoder reused;
  // Fill the model (and its memory) with other data at both sizes first.
  Compress(reused, a, 13, 2);
  // The coder is filled first at 2 MB and then at 25 MB, so the next call must reset both the
  // model and its memory.
  Compress(reused, b, 5, 25);
  const std::vector<uint8_t> second = Compress(reused, a, 13, 2);
  TPpmdCoder fresh;
  EXPECT_TRUE(second == Compress(fresh, a, 13, 2));
}

TEST(PpmdCoderTest, CompressAppendsToWhatTheOutputAlreadyHolds) {
  TPpmdCoder coder;
  const std::vector<uint8_t> data = WordText(5000, 3);
  const std::vector<uint8_t> alone = Compress(coder, data, 3, 10);
  std::vector<uint8_t> out = {1, 2, 3};
  // out already holds three bytes; the block must follow them unchanged, and the prefix must stay
  // in place.
  coder.Compress(data, 3, 10, out);
  ASSERT_EQ(out.size(), alone.size() + 3);
  EXPECT_TRUE(std::equal(alone.begin(), alone.end(), out.begin() + 3));
  EXPECT_EQ(out[0], 1);
}

TEST(PpmdCoderTest, TwoThreadsCodeAtOnceLikeOne) {
  const std::vector<uint8_t> text = WordText(400000, 31, 3000);
  const std::vector<uint8_t> records = RecordBytes(300000);
  TPpmdCoder single;
  // The expected outputs come from one coder used in turn, before any thread starts.
  const std::vector<uint8_t> expectText = Compress(single, text, 13, 4);
  const std::vector<uint8_t> expectRecords = Compress(single, records, 5, 25);

  std::vector<uint8_t> gotText, gotRecords, backText(text.size()), backRecords(records.size());
  bool okText = false, okRecords = false;
  // Each thread has its own coder and writes only its own vectors, which are read after both
  // joins.
  std::thread first([&] {
    TPpmdCoder coder;
    gotText = Compress(coder, text, 13, 4);
    okText = coder.Decompress(gotText, backText);
  });
  std::thread second([&] {
    TPpmdCoder coder;
    gotRecords = Compress(coder, records, 5, 25);
    okRecords = coder.Decompress(gotRecords, backRecords);
  });
  first.join();
  second.join();
  EXPECT_TRUE(gotText == expectText);
  EXPECT_TRUE(gotRecords == expectRecords);
  EXPECT_TRUE(okText && backText == text);
  EXPECT_TRUE(okRecords && backRecords == records);
}

TEST(PpmdCoderTest, InfoWordDecidesWhatTheDecoderAccepts) {
  TPpmdCoder coder;
  const std::vector<uint8_t> data = WordText(20000, 41);
  // A memory size other than a level's is honoured.
  const std::vector<uint8_t> block = Compress(coder, data, 6, 7);
  // Order 6 with 7 MB, which no level in the table uses, still gives a word the decoder accepts.
  EXPECT_EQ(InfoWordOf(block), 0x6065u);
  std::vector<uint8_t> restored(data.size());
  ASSERT_TRUE(coder.Decompress(block, restored));
  EXPECT_TRUE(restored == data);

  struct Case {
    const char* what;
    uint32_t word;
  };
  const Case refused[] = {
      {"variant H", 0x00007065},
      {"variant A", 0x00000065},
      {"high bits set", 0x00016065},
      {"order 1", 0x00006060},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> changed = block;
    // Each case overwrites only the info word; the coded data after it stays valid.
    for (int i = 0; i < 4; ++i) changed[i] = static_cast<uint8_t>(c.word >> (8 * i));
    EXPECT_FALSE(coder.Decompress(changed, restored));
  }
  // Three bytes are too short to hold an info word.
  EXPECT_FALSE(coder.Decompress(std::vector<uint8_t>{0x65, 0x60, 0x00}, restored));
}

TEST(PpmdCoderTest, RejectsOrderAndMemoryOutOfRange) {
  TPpmdCoder coder;
  std::vector<uint8_t> out;
  const std::vector<uint8_t> data = {1, 2, 3};
  // Order 1 and 17 and memory 0 and 257 MB all throw; the other tests use orders 3 to 13 and 2 to
  // 50 MB without throwing.
  EXPECT_THROW(coder.Compress(data, 1, 10, out), std::invalid_argument);
  EXPECT_THROW(coder.Compress(data, 17, 10, out), std::invalid_argument);
  EXPECT_THROW(coder.Compress(data, 5, 0, out), std::invalid_argument);
  EXPECT_THROW(coder.Compress(data, 5, 257, out), std::invalid_argument);
}

TEST(PpmdCoderTest, ExpectedSizeMustMatchTheStream) {
  TPpmdCoder coder;
  const std::vector<uint8_t> data = WordText(10000, 51);
  const std::vector<uint8_t> block = Compress(coder, data, 5, 25);
  std::vector<uint8_t> shorter(data.size() - 1);
  std::vector<uint8_t> longer(data.size() + 1);
  // The plain form needs the output span to be exactly the decoded size, so one byte less or one
  // byte more both fail.
  EXPECT_FALSE(coder.Decompress(block, shorter));
  EXPECT_FALSE(coder.Decompress(block, longer));

  // The prefix form accepts room to spare, never too little room.
  size_t produced = 99;
  // The form that reports produced accepts a larger span and returns the decoded length in
  // produced.
  ASSERT_TRUE(coder.Decompress(block, longer, produced));
  EXPECT_EQ(produced, data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), longer.begin()));
  EXPECT_FALSE(coder.Decompress(block, shorter, produced));
  // When the span is too small, produced is set to 0.
  EXPECT_EQ(produced, 0u);

  // A valid stream is read to its last byte: anything after it is damage.
  std::vector<uint8_t> padded = block;
  padded.push_back(0);
  std::vector<uint8_t> restored(data.size());
  EXPECT_FALSE(coder.Decompress(padded, restored));
}

// Decodes into the middle of a guarded buffer and checks the guards.
bool DecodeGuarded(TPpmdCoder& coder, const std::vector<uint8_t>& block, size_t size, bool& guardsIntact) {
  // 64 bytes of 0xC3 on each side of the output show any write outside the span.
  constexpr size_t kGuard = 64;
  std::vector<uint8_t> buffer(size + 2 * kGuard, 0xC3);
  const bool ok = coder.Decompress(block, std::span<uint8_t>(buffer.data() + kGuard, size));
  guardsIntact = true;
  for (size_t i = 0; i < kGuard; ++i) {
    if (buffer[i] != 0xC3 || buffer[kGuard + size + i] != 0xC3) guardsIntact = false;
  }
  return ok;
}

TEST(PpmdCoderTest, DamagedBlocksFailCleanly) {
  TPpmdCoder coder;
  const std::vector<uint8_t> text = WordText(30000, 61);
  const std::vector<uint8_t> random = RandomBytes(8000, 62);
  std::mt19937 rng(63);
  for (const Level& level : kLevels) {
    for (const auto* data : {&text, &random}) {
      const std::vector<uint8_t> block = Compress(coder, *data, level.order, level.memoryMB);
      bool guards = false;

      // Cut anywhere: the stream reads past its end, which must fail.
      for (size_t cut : {size_t(5), size_t(8), block.size() / 2, block.size() - 2, block.size() - 1}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const std::vector<uint8_t> truncated(block.begin(), block.begin() + cut);
        EXPECT_FALSE(DecodeGuarded(coder, truncated, data->size(), guards));
        EXPECT_TRUE(guards);
      }

      // Flipped bits: failure or a result of exactly the expected size; most
      // flips must be noticed.
      int noticed = 0;
      constexpr int kFlips = 40;
      for (int i = 0; i < kFlips; ++i) {
        std::vector<uint8_t> damaged = block;
        // Flips fall between byte 4 and the fifth-to-last byte, sparing the info word and the
        // final bytes; the blocks here are far larger than 8 bytes.
        const size_t at = 4 + rng() % (block.size() - 8);
        damaged[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        if (!DecodeGuarded(coder, damaged, data->size(), guards)) ++noticed;
        EXPECT_TRUE(guards);
      }
      // A flip may decode to a wrong result of the right size, but more than 20 of the 40 must
      // fail.
      EXPECT_GT(noticed, kFlips / 2);

      // Pure garbage after a valid info word.
      std::vector<uint8_t> garbage = RandomBytes(block.size(), static_cast<uint32_t>(rng()));
      // The valid info word is copied over the garbage, so decoding gets past the header check and
      // has to fail inside the coded data.
      std::copy(block.begin(), block.begin() + 4, garbage.begin());
      EXPECT_FALSE(DecodeGuarded(coder, garbage, data->size(), guards));
      EXPECT_TRUE(guards);
    }
  }
}

}  // namespace
}  // namespace qb
