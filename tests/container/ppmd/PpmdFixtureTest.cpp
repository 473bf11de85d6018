/*
 * Checks the PPMd coder against stored fixture vectors. For each of three levels (model order and
 * memory in MB), one coder compresses every input, and the block must equal the stored `.ppm` file
 * byte for byte and fit within `OutputBound`. The stored block must then decompress back to the
 * input. After both encoding and decoding, the coder's restart count must equal the value from
 * `ExpectedRestarts`.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "container/codec/ppmd/PpmdCoder.h"
#include "support/TempDir.h"

namespace qb {
namespace {

// Each input is read from `<name>.in`, and its expected block from `<name>.<level>.ppm` in this
// directory.
const std::filesystem::path kFixtures = std::filesystem::path(QB_SHARED_FIXTURES) / "ppmd";

struct Level {
  const char* name;
  int order;
  int memoryMB;
};

// The level's name selects the expected file's suffix and also names each instantiated test.
constexpr Level kLevels[] = {
    {"ppmFastest", 3, 10},
    {"ppmNormal", 5, 25},
    {"ppmMax", 13, 50},
};

constexpr const char* kInputs[] = {"zero-byte", "notes4k", "noise512k", "wordstream1536k"};

// Model restarts while the vector was encoded (from the fixtures' manifest):
// memory runs out once for noise512k at ppmFastest and once for
// wordstream1536k at ppmMax, never otherwise.
uint32_t ExpectedRestarts(const std::string& input, const std::string& level) {
  if (input == "noise512k" && level == "ppmFastest") return 1;
  if (input == "wordstream1536k" && level == "ppmMax") return 1;
  return 0;
}

std::vector<uint8_t> Load(const std::filesystem::path& file) {
  const std::string bytes = test::ReadFileBytes(file);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Returns the length of the common prefix. For {1,2,3} and {1,2,4} it returns 2, and for equal
// vectors it returns their size, which is what the test compares against.
size_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

class PpmdFixtureTest : public testing::TestWithParam<Level> {};

// One coder per level reused across the inputs, as the container does.
TEST_P(PpmdFixtureTest, EncodesEveryVectorByteForByteAndDecodesIt) {
  const Level level = GetParam();
  TPpmdCoder coder;
  for (const char* name : kInputs) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> input = Load(kFixtures / (std::string(name) + ".in"));
    const std::vector<uint8_t> expected = Load(kFixtures / (std::string(name) + "." + level.name + ".ppm"));

    std::vector<uint8_t> block;
    coder.Compress(input, level.order, level.memoryMB, block);
    EXPECT_EQ(block.size(), expected.size());
    EXPECT_EQ(FirstDifference(block, expected), expected.size()) << "first differing block byte";
    EXPECT_LE(expected.size(), TPpmdCoder::OutputBound(input.size()));
    EXPECT_EQ(coder.LastRestartCount(), ExpectedRestarts(name, level.name));

    // The buffer is prefilled with 0xAA, so any byte the decoder leaves unwritten shows up as a
    // mismatch rather than a matching zero.
    std::vector<uint8_t> restored(input.size(), 0xAA);
    // Decodes the fixture block, not the coder's own output, so the decoder is checked even when
    // encoding differs.
    ASSERT_TRUE(coder.Decompress(expected, restored));
    EXPECT_TRUE(restored == input);
    // Decoding has to see memory run out at the same points as encoding, so the two counts match.
    EXPECT_EQ(coder.LastRestartCount(), ExpectedRestarts(name, level.name));
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, PpmdFixtureTest, testing::ValuesIn(kLevels),
                         [](const testing::TestParamInfo<Level>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qb
