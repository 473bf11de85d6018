// Reading and packing files ahead of the caller: order, passed-over files, files
// the feeder cannot read, and a small memory allowance.

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "container/BlockFeeder.h"
#include "container/codec/Codec.h"
#include "support/TempDir.h"

namespace qb {
namespace {

using L = TSFSCompressionLevel;

std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng() % 7 == 0 ? rng() : 'a' + rng() % 4);
  return out;
}

std::string Put(const test::TempDir& dir, const std::string& name, const std::vector<uint8_t>& data) {
  const std::string path = (dir / name).string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return path;
}

// Everything the feeder hands out for the file begun, checking each block's
// packed form against its plain bytes.
std::vector<uint8_t> Drain(TBlockFeeder& feeder, L level, std::vector<size_t>* sizes = nullptr) {
  std::vector<uint8_t> out;
  while (std::shared_ptr<TPackedBlock> b = feeder.Next()) {
    b->task->Wait();
    EXPECT_TRUE(b->ok);
    std::vector<uint8_t> unpacked;
    const std::span<const uint8_t> packed(b->packed.data() + 16, b->packed.size() - 16);
    EXPECT_TRUE(DecompressBlock(packed, unpacked, level, b->plain.size()));
    EXPECT_EQ(unpacked, b->plain);
    if (sizes) sizes->push_back(b->plain.size());
    out.insert(out.end(), b->plain.begin(), b->plain.end());
  }
  return out;
}

TEST(BlockFeeder, HandsOutFilesInOrderAndLeavesTheRestToTheCaller) {
  test::TempDir dir;
  const L level = L::zlibFastest;
  const size_t bs = BlockSizeForLevel(level);
  const auto big = Bytes(3 * bs + 10, 1);
  const auto small = Bytes(1234, 2);
  const auto last = Bytes(99, 3);
  const std::string a = Put(dir, "a", big);
  const std::string skipped = Put(dir, "b", Bytes(5000, 4));
  const std::string c = Put(dir, "c", small);
  const std::string empty = Put(dir, "e", {});
  const std::string folder = dir.path().string();
  const std::string missing = (dir / "missing").string();
  const std::string f = Put(dir, "f", last);
  // Room for one block only: the reader waits for the consumer.
  TBlockFeeder feeder(level, {a, skipped, c, empty, folder, missing, f}, bs);

  int64_t size = -1;
  ASSERT_TRUE(feeder.Begin(a, size));
  EXPECT_EQ(size, static_cast<int64_t>(big.size()));
  std::vector<size_t> sizes;
  EXPECT_EQ(Drain(feeder, level, &sizes), big);
  EXPECT_EQ(sizes, (std::vector<size_t>{bs, bs, bs, 10}));
  EXPECT_EQ(feeder.Next(), nullptr);

  ASSERT_TRUE(feeder.Begin(c, size));  // b is passed over
  EXPECT_EQ(Drain(feeder, level), small);
  ASSERT_TRUE(feeder.Begin(empty, size));
  EXPECT_EQ(size, 0);
  EXPECT_TRUE(Drain(feeder, level).empty());
  EXPECT_FALSE(feeder.Begin(folder, size));
  EXPECT_FALSE(feeder.Begin(missing, size));
  EXPECT_FALSE(feeder.Begin((dir / "not-listed").string(), size));
  ASSERT_TRUE(feeder.Begin(f, size));
  EXPECT_EQ(Drain(feeder, level), last);
  EXPECT_FALSE(feeder.Begin(a, size));  // already behind
}

TEST(BlockFeeder, AFileLeftPartWayIsDroppedAndStoppingDoesNotWait) {
  test::TempDir dir;
  const L level = L::zlibFastest;
  const size_t bs = BlockSizeForLevel(level);
  const std::string big = Put(dir, "big", Bytes(6 * bs, 5));
  const auto next = Bytes(700, 6);
  const std::string after = Put(dir, "after", next);
  {
    TBlockFeeder feeder(level, {big, after, big}, bs);
    int64_t size = 0;
    ASSERT_TRUE(feeder.Begin(big, size));
    ASSERT_NE(feeder.Next(), nullptr);
    ASSERT_TRUE(feeder.Begin(after, size));
    EXPECT_EQ(Drain(feeder, level), next);
    ASSERT_TRUE(feeder.Begin(big, size));
    ASSERT_NE(feeder.Next(), nullptr);
    // The reader is blocked on its allowance with blocks left: the destructor
    // must stop it.
  }
}

}  // namespace
}  // namespace qb
