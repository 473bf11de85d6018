/*
 * Checks the stream that spreads one logical byte sequence over a chain of part files, each of
 * which opens with a 280-byte part header holding the part size and the next part's name. Tests
 * write through TSFSHugeFile, then inspect the part files directly with HeaderOf and file sizes,
 * or reopen with part size -1 so that the stored size is used, and read the data back. They cover
 * growing and shrinking across parts, naming new parts, finding the chain behind foreign leading
 * bytes, refusing broken or folder-crossing chains, the minimal part size, error cases, in-memory
 * mode, and the part size chosen for each file system.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <vector>

#include "StorageTestSupport.h"
#include "container/ContainerHeader.h"
#include "container/PartHeader.h"
#include "container/PartSize.h"
#include "container/SFSError.h"
#include "container/SFSHugeFile.h"
#include "support/TempDir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::WriteBytes;

constexpr int64_t kMiB = 1 << 20;

// Position-dependent test bytes; the i >> 13 term changes every 8192 bytes, so data read back from
// a block 256 bytes away or from the wrong part does not compare equal.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 13));
  return v;
}

// Reads the whole file and decodes the part header that starts at byte `at`.
PartHeader HeaderOf(const fs::path& file, size_t at = 0) {
  auto bytes = ReadBytes(file);
  return DecodePartHeader(std::span<const uint8_t, kPartHeaderSize>(bytes.data() + at, kPartHeaderSize));
}

// A stream that starts like a container: the page layer's signature right after
// the part header, then `body`.
void WriteContainerStart(TSFSHugeFile& f, const std::vector<uint8_t>& body) {
  f.WriteBuffer(kContainerSignature.data(), 8);
  f.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
}

TEST(HugeFile, MultiPartGrowthFillsPartsExactly) {
  test::TempDir dir;
  const std::string name = (dir / "m.qvd").string();
  const auto data = Pattern(3 * kMiB);
  {
    // Part size 1 MiB gives 1 MiB - 280 data bytes per part, so 3 MiB of data needs four parts.
    TSFSHugeFile f(name, kMiB, false, true, false);
    ASSERT_TRUE(f.InternalOpen(name, true, false));
    f.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(f.PartCount(), 4u);
    EXPECT_EQ(f.GetSize(), 3 * kMiB);
  }
  // Parts after the first are named by appending 1, 2, 3 to the first name, and each header names
  // its successor without a folder.
  const std::string names[] = {"m.qvd", "m.qvd1", "m.qvd2", "m.qvd3"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(fs::file_size(dir / names[i]), static_cast<uintmax_t>(kMiB)) << names[i];
    const PartHeader h = HeaderOf(dir / names[i]);
    EXPECT_TRUE(h.signatureOk);
    EXPECT_EQ(h.PartSize, kMiB);
    EXPECT_EQ(h.NextPartName, names[i + 1]);
  }
  EXPECT_TRUE(HeaderOf(dir / names[3]).NextPartName.empty());
  // 3 MiB of data need 3 * 280 bytes of headers more than three parts hold.
  EXPECT_EQ(fs::file_size(dir / names[3]), 280u + 3 * 280u);

  // Part size -1 takes the size from the stored header, as the PartSize check shows.
  TSFSHugeFile g(name, -1, false, false, true);
  ASSERT_TRUE(g.InternalOpen(name, false, false));
  EXPECT_EQ(g.PartSize(), kMiB);
  EXPECT_EQ(g.Size(), 3 * kMiB);
  std::vector<uint8_t> back(data.size());
  g.ReadBuffer(back.data(), static_cast<int64_t>(back.size()));
  EXPECT_EQ(back, data);
}

TEST(HugeFile, GrowingToPartEndCreatesNextPartAndShrinkDeletesIt) {
  test::TempDir dir;
  const std::string name = (dir / "s.qvd").string();
  TSFSHugeFile f(name, 1000, false, false, false);
  ASSERT_TRUE(f.InternalOpen(name, true, false));
  f.SetSize(720);  // exactly the data area of the first part
  // Filling the data area exactly already opens a second part that holds only its 280-byte header.
  EXPECT_EQ(f.PartCount(), 2u);
  EXPECT_EQ(fs::file_size(dir / "s.qvd"), 1000u);
  EXPECT_EQ(fs::file_size(dir / "s.qvd1"), 280u);
  // Each part holds 720 bytes, so 2000 bytes need three parts: 720 + 720 + 560.
  f.SetSize(2000);
  EXPECT_EQ(f.PartCount(), 3u);
  EXPECT_EQ(f.GetSize(), 2000);

  f.SetSize(1000);  // inside the second part: the third goes
  EXPECT_EQ(f.PartCount(), 2u);
  EXPECT_FALSE(fs::exists(dir / "s.qvd2"));
  EXPECT_TRUE(HeaderOf(dir / "s.qvd1").NextPartName.empty());
  // 100 bytes fit in the first part, so the second part file is removed and the first is cut to
  // 280 + 100 = 380 bytes; the position ends at 100.
  f.SetSize(100);
  EXPECT_EQ(f.PartCount(), 1u);
  EXPECT_FALSE(fs::exists(dir / "s.qvd1"));
  EXPECT_TRUE(HeaderOf(dir / "s.qvd").NextPartName.empty());
  EXPECT_EQ(fs::file_size(dir / "s.qvd"), 380u);
  EXPECT_EQ(f.Position(), 100);
}

TEST(HugeFile, NewPartNamesSkipExistingFiles) {
  test::TempDir dir;
  const std::string name = (dir / "n.qvd").string();
  // An unrelated file already has the name the second part would get.
  WriteBytes(dir / "n.qvd1", {1, 2, 3});
  TSFSHugeFile f(name, 400, false, false, false);
  ASSERT_TRUE(f.InternalOpen(name, true, false));
  // Part size 400 leaves 120 data bytes, so 150 bytes need a second part; it is named n.qvd2, and
  // n.qvd1 keeps its bytes.
  f.SetSize(150);
  EXPECT_EQ(f.PartFileName(1), (dir / "n.qvd2").string());
  EXPECT_EQ(HeaderOf(dir / "n.qvd").NextPartName, "n.qvd2");
  EXPECT_EQ(ReadBytes(dir / "n.qvd1"), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(HugeFile, ForeignBytesInFrontAreFoundBySignature) {
  // Prefix lengths around the 65535-byte search chunk, where a signature straddles
  // the chunk boundary, and the plain cases.
  for (int64_t prefix : {int64_t{0}, int64_t{1000}, int64_t{65530}, int64_t{65535}, int64_t{65536}}) {
    test::TempDir dir;
    const std::string plain = (dir / "p.qvd").string();
    const auto body = Pattern(5000, 9);
    {
      TSFSHugeFile f(plain, kMiB, false, false, false);
      ASSERT_TRUE(f.InternalOpen(plain, true, false));
      WriteContainerStart(f, body);
    }
    auto bytes = ReadBytes(plain);
    std::vector<uint8_t> prefixed(static_cast<size_t>(prefix), 'A');  // many false "A" starts
    prefixed.insert(prefixed.end(), bytes.begin(), bytes.end());
    const std::string moved = (dir / "q.qvd").string();
    WriteBytes(moved, prefixed);

    // Opening finds the part header after the prefix and reports the prefix length; Size and reads
    // count from after the part header, not from the start of the file.
    TSFSHugeFile g(moved, -1, false, false, true);
    ASSERT_TRUE(g.InternalOpen(moved, false, false)) << prefix;
    EXPECT_EQ(g.Prefix(), prefix);
    EXPECT_EQ(g.Size(), static_cast<int64_t>(8 + body.size()));
    std::vector<uint8_t> back(body.size());
    // Skips the 8 signature bytes written before the body.
    g.Seek(TSeekOrigin::soBeginning, 8);
    g.ReadBuffer(back.data(), static_cast<int64_t>(back.size()));
    EXPECT_EQ(back, body) << prefix;
  }
}

TEST(HugeFile, PrefixedChainWritesAcrossParts) {
  test::TempDir dir;
  const std::string name = (dir / "c.qvd").string();
  {
    TSFSHugeFile f(name, 2000, false, false, false);
    ASSERT_TRUE(f.InternalOpen(name, true, false));
    // Writes only the signature, so the file is a single part of 288 bytes.
    WriteContainerStart(f, {});
  }
  auto bytes = ReadBytes(name);
  std::vector<uint8_t> prefixed(300, 0x55);
  prefixed.insert(prefixed.end(), bytes.begin(), bytes.end());
  // Puts 300 foreign bytes in front of the part header.
  WriteBytes(name, prefixed);
  const auto more = Pattern(4000, 3);
  {
    TSFSHugeFile f(name, -1, false, false, false);
    ASSERT_TRUE(f.InternalOpen(name, false, false));
    ASSERT_EQ(f.Prefix(), 300);
    // The first part's data area is 2000 - 300 - 280 = 1420 bytes, of which the signature uses 8,
    // so 1412 of the 4000 appended bytes go there before a second part starts.
    f.Seek(TSeekOrigin::soEnd, 0);
    f.WriteBuffer(more.data(), static_cast<int64_t>(more.size()));
  }
  // The first part holds its prefix and is filled to the part size.
  EXPECT_EQ(fs::file_size(dir / "c.qvd"), 2000u);
  TSFSHugeFile g(name, -1, false, false, true);
  ASSERT_TRUE(g.InternalOpen(name, false, false));
  EXPECT_EQ(g.Size(), 8 + 4000);
  std::vector<uint8_t> back(more.size());
  g.Seek(TSeekOrigin::soBeginning, 8);
  g.ReadBuffer(back.data(), static_cast<int64_t>(back.size()));
  EXPECT_EQ(back, more);
}

TEST(HugeFile, TolerantOpenOfBrokenChain) {
  test::TempDir dir;
  const std::string name = (dir / "b.qvd").string();
  {
    TSFSHugeFile f(name, 1000, false, false, false);
    ASSERT_TRUE(f.InternalOpen(name, true, false));
    const auto data = Pattern(2500);
    f.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    // 2500 bytes at 720 per part need four parts (720 * 3 = 2160 < 2500).
    ASSERT_EQ(f.PartCount(), 4u);
  }
  // Removing the second part breaks the chain that the first part's header names.
  fs::remove(dir / "b.qvd1");
  TSFSHugeFile strict(name, -1, false, false, true);
  EXPECT_FALSE(strict.InternalOpen(name, false, false));
  TSFSHugeFile tolerant(name, -1, false, false, true);
  // The last InternalOpen argument accepts a broken chain: the stream stops at the first part,
  // with its 720 data bytes.
  EXPECT_TRUE(tolerant.InternalOpen(name, false, true));
  EXPECT_EQ(tolerant.PartCount(), 1u);
  EXPECT_EQ(tolerant.Size(), 720);
}

TEST(HugeFile, CreatingOverUnrelatedFileDeletesOnlyThatFile) {
  test::TempDir dir;
  const std::string name = (dir / "u.qvd").string();
  // Looks like a part header naming "victim", but the signature is wrong.
  std::vector<uint8_t> fake(400, 0);
  std::memcpy(fake.data(), "XXMVHFSS", 8);
  std::memcpy(fake.data() + 16, "victim", 6);
  WriteBytes(name, fake);
  WriteBytes(dir / "victim", {7});
  TSFSHugeFile f(name, 1000, false, false, false);
  // Creating over a file whose signature does not match resets only that file, to a fresh 280-byte
  // header, and follows no name written inside it.
  ASSERT_TRUE(f.InternalOpen(name, true, false));
  EXPECT_TRUE(fs::exists(dir / "victim"));
  EXPECT_EQ(fs::file_size(dir / "u.qvd"), 280u);
}

TEST(HugeFile, NextPartNamesWithFoldersAreNeverFollowed) {
  test::TempDir dir;
  fs::create_directory(dir / "sub");
  WriteBytes(dir / "outside", {1});
  const std::string name = (dir / "sub" / "t.qvd").string();
  std::vector<uint8_t> part(kPartHeaderSize + 8, 0);
  // Builds a one-part file whose header names a next part outside its own folder, followed by the
  // container signature.
  EncodePartHeader(400, "../outside", std::span<uint8_t, kPartHeaderSize>(part.data(), kPartHeaderSize));
  std::memcpy(part.data() + kPartHeaderSize, kContainerSignature.data(), 8);
  WriteBytes(name, part);
  {
    TSFSHugeFile f(name, -1, false, false, true);
    // Opening refuses the chain instead of reading a file from another folder.
    EXPECT_FALSE(f.InternalOpen(name, false, false));
  }
  TSFSHugeFile c(name, 400, false, false, false);
  ASSERT_TRUE(c.InternalOpen(name, true, false));  // deletes the chain of that name
  EXPECT_TRUE(fs::exists(dir / "outside"));
}

TEST(HugeFile, MinimalPartSize) {
  test::TempDir dir;
  const std::string name = (dir / "z.qvd").string();
  try {
    // 379 is refused in the constructor; 380 is accepted and leaves 100 data bytes after the
    // 280-byte header.
    TSFSHugeFile f(name, 379, false, false, false);
    FAIL() << "379 accepted";
  } catch (const ESFSError& e) {
    EXPECT_STREQ(e.what(), "File part size is too small. Minimal part size is 380");
  }
  TSFSHugeFile f(name, 380, false, false, false);
  ASSERT_TRUE(f.InternalOpen(name, true, false));
  const auto data = Pattern(250);
  f.WriteBuffer(data.data(), 250);
  // With 100 data bytes per part, 250 bytes fill two parts and put 50 into a third.
  EXPECT_EQ(f.PartCount(), 3u);
}

TEST(HugeFile, ReadAndSeekErrors) {
  test::TempDir dir;
  const std::string name = (dir / "e.qvd").string();
  TSFSHugeFile f(name, 1000, false, false, false);
  ASSERT_TRUE(f.InternalOpen(name, true, false));
  // A second open of a stream that is already open throws instead of returning false.
  EXPECT_THROW((void)f.InternalOpen(name, true, false), ESFSError);
  EXPECT_THROW(f.Seek(TSeekOrigin::soBeginning, -1), ESFSError);
  f.Seek(TSeekOrigin::soBeginning, 10);
  uint8_t b;
  // Reading one byte at position 10 of an empty stream throws.
  EXPECT_THROW(f.Read(&b, 1), ESFSError);
  // Writing beyond the end grows the stream with zeros in between.
  f.WriteBuffer("x", 1);
  EXPECT_EQ(f.GetSize(), 11);
  std::vector<uint8_t> back(11);
  f.Seek(TSeekOrigin::soBeginning, 0);
  f.ReadBuffer(back.data(), 11);
  EXPECT_EQ(back, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'x'}));
}

TEST(HugeFile, InMemoryModeTouchesDiskOnlyWhenSwitchedBack) {
  test::TempDir dir;
  const std::string name = (dir / "mem.qvd").string();
  const auto data = Pattern(1500);
  {
    // The third constructor argument keeps the parts in memory: 1500 bytes at 720 per part make
    // three parts, yet no file exists.
    TSFSHugeFile f(name, 1000, true, false, false);
    ASSERT_TRUE(f.InternalOpen(name, true, false));
    f.WriteBuffer(data.data(), 1500);
    EXPECT_EQ(f.PartCount(), 3u);
    EXPECT_FALSE(fs::exists(dir / "mem.qvd"));
    // Close keeps the memory parts; the next open uses them again.
    f.Close();
    // This open reads the kept memory parts, not the disk.
    ASSERT_TRUE(f.InternalOpen(name, false, false));
    EXPECT_EQ(f.Size(), 1500);
    // Switching off in-memory mode writes all parts out: the first at its full 1000 bytes, and the
    // third as mem.qvd2.
    f.SetInMemory(false);
    EXPECT_EQ(fs::file_size(dir / "mem.qvd"), 1000u);
    EXPECT_TRUE(fs::exists(dir / "mem.qvd2"));
  }
  {
    // Loaded into memory, changed, and dropped without switching back.
    TSFSHugeFile f(name, -1, true, false, false);
    ASSERT_TRUE(f.InternalOpen(name, false, false));
    // Shrinking to 10 bytes in memory leaves mem.qvd2 and the stored data untouched, as the checks
    // below show.
    f.SetSize(10);
    EXPECT_TRUE(fs::exists(dir / "mem.qvd2"));
  }
  // The disk still holds the 1500 bytes written in the first block.
  TSFSHugeFile g(name, -1, false, false, true);
  ASSERT_TRUE(g.InternalOpen(name, false, false));
  std::vector<uint8_t> back(1500);
  g.ReadBuffer(back.data(), 1500);
  EXPECT_EQ(back, data);
}

// Each case pairs a file-system magic number and type name with the part size chosen for it;
// 123456789 is the third argument passed in, which the udf case returns unchanged.
TEST(PartSizeChoice, ByFileSystem) {
  struct Case {
    int64_t magic;
    const char* type;
    int64_t expected;
  } cases[] = {
      {0x4d44, "vfat", 4294967295LL},
      {0x4d44, "msdos", 2147483647},
      {0x9660, "iso9660", 2147483647},
      {0x15013346, "udf", 123456789},
      {0xEF53, "ext4", 0x7FFFFFFFFFFFFFFELL},
      {0x58465342, "xfs", 0x7FFFFFFFFFFFFFFELL},
      {0x9123683E, "btrfs", 0x7FFFFFFFFFFFFFFELL},
      {0x01021994, "tmpfs", 0x7FFFFFFFFFFFFFFELL},
      {0x6969, "nfs", 0x7FFFFFFFFFFFFFFELL},
      {0xFF534D42, "cifs", 0x7FFFFFFFFFFFFFFELL},
      {0x65735546, "fuse", 0x7FFFFFFFFFFFFFFELL},
      {0x5346544e, "ntfs", 2147483647},
      {0x2011BAB0, "exfat", 2147483647},
  };
  for (const auto& c : cases) EXPECT_EQ(PartSizeForFileSystem(c.magic, c.type, 123456789), c.expected) << c.type;
  test::TempDir dir;
  // On the file system that holds the temporary folder, the chosen part size is at least
  // 2147483647 bytes.
  EXPECT_GE(AutomaticPartSize((dir / "x.qvd").string()), 2147483647);
}

}  // namespace
}  // namespace qb
