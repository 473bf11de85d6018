// Block streams: layout, buffering equivalence with the step-by-step algorithm,
// sizes, damage and read-only use.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "LiteralStreamModel.h"
#include "container/BlockWorkers.h"
#include "container/DIRManager.h"
#include "container/Endian.h"
#include "container/SFSError.h"
#include "container/SFSFileStream.h"
#include "container/SingleFileSystem.h"
#include "container/UserFilePageMapManager.h"
#include "support/TempDir.h"

namespace qb {
namespace {

using L = TSFSCompressionLevel;

// Deterministic for a seed: words from a fixed list, with a random byte after about one word in
// five, cut to exactly n bytes.
std::vector<uint8_t> Text(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  const char* words[] = {"alpha ", "beta ", "gamma\n", "delta ", "42 ", "quillbay ", "\t"};
  std::vector<uint8_t> out;
  while (out.size() < n) {
    const char* w = words[rng() % 7];
    out.insert(out.end(), w, w + strlen(w));
    if (rng() % 5 == 0) out.push_back(static_cast<uint8_t>(rng()));
  }
  out.resize(n);
  return out;
}

// The stored (raw) bytes of a container file.
std::vector<uint8_t> RawBytes(TSingleFileSystem& c, const std::string& path) {
  // The user-file stream returns the file's stored bytes with no block decoding, unlike
  // TSFSFileStream in ReadAll.
  TSFSUserFileStream raw(&c, path, fmOpenRead, "", "", "");
  std::vector<uint8_t> out(static_cast<size_t>(raw.GetSize()));
  if (!out.empty()) EXPECT_EQ(raw.Read(out.data(), static_cast<int32_t>(out.size())), static_cast<int32_t>(out.size()));
  return out;
}

std::vector<uint8_t> ReadAll(TSFSFileStream& s) {
  std::vector<uint8_t> out(static_cast<size_t>(s.GetSize()));
  // Seek origin 0 is from the start and 2 from the end, as used throughout these tests.
  s.Seek(0, 0);
  if (!out.empty()) EXPECT_EQ(s.Read(out.data(), static_cast<int32_t>(out.size())), static_cast<int32_t>(out.size()));
  return out;
}

struct Fixture {
  test::TempDir dir;
  std::unique_ptr<TSingleFileSystem> c;
  explicit Fixture(const std::string& password = "secret") {
    // Each fixture owns a new container in a temporary folder, by default with password "secret"
    // and zlibFastest as its default level.
    c = std::make_unique<TSingleFileSystem>((dir / "s.qvd").string(), kModeCreate, password, "", "", L::zlibFastest);
  }
};

TEST(Stream, BlockCrcMatchesTheBitwiseDefinitionAtEveryLengthAndOffset) {
  std::mt19937 rng(5);
  std::vector<uint8_t> data(300);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  for (size_t from = 0; from < 9; ++from)
    for (size_t len = 0; from + len <= data.size(); len += 7) {
      uint16_t crc = 0;
      for (size_t i = from; i < from + len; ++i) {
        crc ^= data[i];
        // The bitwise reference: reflected polynomial 0xA001, starting value 0 and no final XOR; a
        // length of 0 must give 0.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
      }
      // Start offsets 0 to 8 and lengths in steps of 7 cover both aligned and unaligned input.
      ASSERT_EQ(CRC16Arc({data.data() + from, len}), crc) << from << "+" << len;
    }
}

TEST(Stream, ARawFileHasNoHeaderAndAnAacsPrefixReadsAsAStream) {
  Fixture f("");
  const std::vector<uint8_t> content = Text(10000, 1);
  {
    TSingleFileSystem& c = *f.c;
    // With default level sfsNone and no level given, the file is stored as its plain bytes, with
    // no stream header.
    c.SetDefaultCompressionLevel(L::sfsNone);
    TSFSFileStream s(&c, "\\raw.bin", kModeCreate, "");
    EXPECT_EQ(s.Write(content.data(), static_cast<int32_t>(content.size())), 10000);
  }
  EXPECT_EQ(RawBytes(*f.c, "\\raw.bin"), content);
  // A level 0 file whose bytes look like a stream header is read as a stream.
  {
    TSFSFileStream s(f.c.get(), "\\fake.bin", kModeCreate, "");
    std::vector<uint8_t> fake(200, 0);
    // Only the tag, the block size at offset 4 and the level byte at offset 20 are set; the block
    // count at offset 12 stays zero.
    std::memcpy(fake.data(), "AACS", 4);
    le::Store32(fake.data() + 4, 524288);
    fake[20] = 1;
    s.Write(fake.data(), 200);
  }
  TSFSFileStream r(f.c.get(), "\\fake.bin", fmOpenRead, "");
  // The level and size come from the header found in the bytes, not from the level 0 the file was
  // written at, so the stream has no blocks.
  EXPECT_EQ(r.Inner().Level(), L::zlibFastest);
  EXPECT_EQ(r.GetSize(), 0);
}

TEST(Stream, OneByteGivesHeaderBlockHeaderAndData) {
  Fixture f;
  {
    TSFSFileStream s(f.c.get(), "\\one", kModeCreate, "", "", "", L::zlibNormal);
    const uint8_t b = 'x';
    s.Write(&b, 1);
  }
  const std::vector<uint8_t> raw = RawBytes(*f.c, "\\one");
  ASSERT_GE(raw.size(), 144u);
  EXPECT_EQ(std::string(raw.begin(), raw.begin() + 4), "AACS");
  // zlibNormal gives a block size of 1048576 and a level byte of 2 at offset 20.
  EXPECT_EQ(le::Load32(raw.data() + 4), 1048576u);
  EXPECT_EQ(le::Load32(raw.data() + 12), 1u);
  EXPECT_EQ(le::Load32(raw.data() + 16), 0x40000000u);
  EXPECT_EQ(raw[20], 2);
  const uint32_t c = le::Load32(raw.data() + 128);
  // The single block header follows the stream header at offset 128: packed length, plain length
  // 1, CRC and next.
  EXPECT_EQ(le::Load32(raw.data() + 132), 1u);
  EXPECT_EQ(le::Load32(raw.data() + 136), CRC16Arc(std::vector<uint8_t>{'x'}));
  // next points just past the block's packed bytes, and the stored file ends exactly there.
  EXPECT_EQ(le::Load32(raw.data() + 140), 144 + c);
  EXPECT_EQ(raw.size(), 144 + c);
}

// Random write sequences: what the buffered stream stores equals what the
// step-by-step algorithm stores, byte for byte.
TEST(Stream, StoredBytesEqualTheStepByStepAlgorithm) {
  struct Run {
    L level;
    uint32_t seeds;
  };
  // zlibFastest runs three seeds; the slower bzip and ppm levels run one each.
  for (const Run run : {Run{L::zlibFastest, 3}, Run{L::bzipFastest, 1}, Run{L::ppmFastest, 1}}) {
    const L level = run.level;
    for (uint32_t seed = 1; seed <= run.seeds; ++seed) {
      SCOPED_TRACE(std::to_string(static_cast<int>(level)) + "/" + std::to_string(seed));
      Fixture f;
      test::LiteralStreamModel model(level);
      std::mt19937 rng(seed);
      // A 2 MiB pool lets every chunk be taken from a random offset; `rng() % (pool.size() - n)`
      // keeps each chunk inside it.
      const std::vector<uint8_t> pool = Text(2 << 20, seed);
      std::vector<uint8_t> expect;
      {
        TSFSFileStream s(f.c.get(), "\\f", kModeCreate, "", "", "", level);
        const uint32_t bs = BlockSizeForLevel(level);
        for (int op = 0; op < 30; ++op) {
          const uint32_t kind = rng() % 10;
          // Six of ten operations append up to 90000 bytes at the current end.
          if (kind < 6) {  // sequential chunk
            const int32_t n = 1 + static_cast<int32_t>(rng() % 90000);
            const size_t from = rng() % (pool.size() - n);
            s.Write(pool.data() + from, n);
            model.Write(pool.data() + from, n);
          } else if (kind < 8) {  // overwrite somewhere, possibly past the end
            const int64_t size = s.GetSize();
            // The position may be up to half a block past the end, so the write may first have to
            // fill a gap with zeros.
            const int64_t at = static_cast<int64_t>(rng() % static_cast<uint32_t>(size + bs / 2 + 1));
            s.Seek(at, 0);
            model.Seek(at);
            const int32_t n = 1 + static_cast<int32_t>(rng() % 3000);
            s.Write(pool.data() + 7, n);
            model.Write(pool.data() + 7, n);
            s.Seek(0, 2);
            // Both are put back at the end so the next append goes to the same place in each.
            model.Seek(model.Size());
          } else if (kind == 8) {  // shrink
            // Shrinks to any size from 0 to the current size.
            const int64_t to = static_cast<int64_t>(rng() % static_cast<uint32_t>(s.GetSize() + 1));
            s.SetSize(to);
            model.SetSize(to);
            s.Seek(0, 2);
            model.Seek(model.Size());
          } else {  // grow
            // Grows by 1 to 5000 bytes; the model's SetSize already leaves its position at `to`,
            // and the Seek makes that explicit.
            const int64_t to = s.GetSize() + 1 + rng() % 5000;
            s.SetSize(to);
            model.SetSize(to);
            model.Seek(to);
          }
          ASSERT_EQ(s.GetSize(), model.Size());
        }
        // Sizes are compared after every step, stored bytes only after Flush and after the stream
        // is closed.
        s.Flush();
      }
      EXPECT_EQ(RawBytes(*f.c, "\\f"), model.Raw());
    }
  }
}

// Blocks packed ahead on the pool land exactly where plain writes would put
// them; after a short one the file can still grow with plain writes.
TEST(Stream, PackedBlocksStoreWhatPlainWritesStore) {
  for (const L level : {L::zlibFastest, L::bzipFastest}) {
    SCOPED_TRACE(static_cast<int>(level));
    const size_t bs = BlockSizeForLevel(level);
    const std::vector<uint8_t> content = Text(2 * bs + 1000, 4);
    const std::vector<uint8_t> more = Text(5000, 5);
    Fixture f;
    test::LiteralStreamModel model(level);
    {
      TSFSFileStream s(f.c.get(), "\\p", kModeCreate, "", "", "", level);
      const L other = level == L::zlibFastest ? L::bzipFastest : L::zlibFastest;
      // A block packed at a different level than the stream's is refused.
      EXPECT_FALSE(s.WritePacked(PackOnPool({content.begin(), content.begin() + 10}, other), other));
      for (size_t at = 0; at < content.size(); at += bs) {
        const size_t n = std::min(bs, content.size() - at);
        // Two full blocks and a final 1000-byte block are each packed on the pool; the model gets
        // the same bytes through plain writes.
        ASSERT_TRUE(s.WritePacked(PackOnPool({content.begin() + at, content.begin() + at + n}, level), level));
        model.Write(content.data() + at, static_cast<int32_t>(n));
      }
      EXPECT_EQ(s.GetSize(), static_cast<int64_t>(content.size()));
      // Not on a block boundary any more.
      EXPECT_FALSE(s.WritePacked(PackOnPool({more.begin(), more.end()}, level), level));
      s.Write(more.data(), static_cast<int32_t>(more.size()));
      model.Write(more.data(), static_cast<int32_t>(more.size()));
      s.Flush();
    }
    EXPECT_EQ(RawBytes(*f.c, "\\p"), model.Raw());
    TSFSFileStream r(f.c.get(), "\\p", fmOpenRead, "");
    std::vector<uint8_t> expect = content;
    expect.insert(expect.end(), more.begin(), more.end());
    EXPECT_EQ(ReadAll(r), expect);
  }
}

TEST(Stream, ReadsBackWhatWasWrittenInAnyChunking) {
  Fixture f;
  const std::vector<uint8_t> content = Text(3 * 524288 + 777, 9);
  {
    TSFSFileStream s(f.c.get(), "\\big", kModeCreate, "");
    for (size_t at = 0; at < content.size(); at += 40960)
      s.Write(content.data() + at, static_cast<int32_t>(std::min<size_t>(40960, content.size() - at)));
  }
  TSFSFileStream r(f.c.get(), "\\big", fmOpenRead, "");
  // With zlibFastest's 524288-byte blocks, 3 * 524288 + 777 bytes give three full blocks and one
  // of 777.
  EXPECT_EQ(r.Inner().BlockCount(), 4);
  EXPECT_EQ(ReadAll(r), content);
  // Reading at or beyond the end gives nothing; reads cross block borders.
  uint8_t buf[100];
  r.Seek(0, 2);
  EXPECT_EQ(r.Read(buf, 100), 0);
  r.Seek(10, 2);
  EXPECT_EQ(r.Read(buf, 100), 0);
  // This read starts 50 bytes before the first block border and ends 50 bytes after it.
  r.Seek(524288 - 50, 0);
  ASSERT_EQ(r.Read(buf, 100), 100);
  EXPECT_TRUE(std::equal(buf, buf + 100, content.begin() + 524288 - 50));
  // A read-only stream throws on both Write and SetSize; the message is checked below.
  EXPECT_THROW(r.Write(buf, 1), ESFSError);
  EXPECT_THROW(r.SetSize(1), ESFSError);
  try {
    r.Write(buf, 1);
  } catch (const ESFSError& e) {
    EXPECT_STREQ(e.what(), "TSFSFileStream.Write - file is in read only mode.");
  }
}

TEST(Stream, OverwritingInTheMiddleRewritesOnlyThatBlockWhenItDoesNotGrow) {
  Fixture f;
  const std::vector<uint8_t> content = Text(3 * 524288, 4);
  {
    TSFSFileStream s(f.c.get(), "\\m", kModeCreate, "");
    s.Write(content.data(), static_cast<int32_t>(content.size()));
  }
  const std::vector<uint8_t> before = RawBytes(*f.c, "\\m");
  {
    TSFSFileStream s(f.c.get(), "\\m", fmOpenReadWrite, "");
    const auto blocks = s.Inner().Blocks();
    s.Seek(524288 + 1000, 0);
    const uint8_t same = content[524288 + 1000];
    // Writing back the byte already there packs to the same size, so no block has to move.
    s.Write(&same, 1);
    s.Flush();
    ASSERT_EQ(s.Inner().Blocks().size(), blocks.size());
    // Unchanged offsets show that no relayout took place, and the stored bytes below must match
    // the earlier ones.
    for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(s.Inner().Blocks()[i].Offset, blocks[i].Offset);
  }
  EXPECT_EQ(RawBytes(*f.c, "\\m"), before);
}

TEST(Stream, SizesGapsAndShrinking) {
  Fixture f;
  TSFSFileStream s(f.c.get(), "\\g", kModeCreate, "");
  const std::vector<uint8_t> content = Text(3 * 524288, 5);
  s.Write(content.data(), static_cast<int32_t>(content.size()));
  // Cutting on a block border drops the third block without rebuilding the second.
  s.SetSize(2 * 524288);
  EXPECT_EQ(s.Inner().BlockCount(), 2);
  EXPECT_EQ(s.GetSize(), 2 * 524288);
  // Seeking 100 bytes past the end and writing one byte fills the gap with zeros, giving a size of
  // 2 * 524288 + 101.
  s.Seek(2 * 524288 + 100, 0);
  const uint8_t x = 'x';
  s.Write(&x, 1);
  std::vector<uint8_t> all = ReadAll(s);
  ASSERT_EQ(all.size(), 2u * 524288 + 101);
  EXPECT_TRUE(std::equal(all.begin(), all.begin() + 2 * 524288, content.begin()));
  EXPECT_TRUE(std::all_of(all.begin() + 2 * 524288, all.begin() + 2 * 524288 + 100, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(all.back(), 'x');
  s.SetSize(1000);
  // Shrinking below the position pulls the position back to the new size.
  EXPECT_EQ(s.Position(), 1000);
  all = ReadAll(s);
  EXPECT_TRUE(std::equal(all.begin(), all.end(), content.begin()));
  EXPECT_EQ(s.Inner().BlockCount(), 1);
}

TEST(Stream, APageThatCannotBeReadIsAnErrorNotTheEndOfTheFile) {
  Fixture f("");
  const std::vector<uint8_t> content = Text(20000, 8);
  for (L level : {L::sfsNone, L::zlibFastest}) {
    SCOPED_TRACE(static_cast<int>(level));
    // The container default is set to the level under test, so the stream's own level matches it,
    // as checked just below.
    f.c->SetDefaultCompressionLevel(level == L::sfsNone ? L::sfsNone : L::zlibFastest);
    {
      TSFSFileStream s(f.c.get(), "\\p", kModeCreate, "", "", "", level);
      EXPECT_EQ(s.Inner().Level(), level);
      s.Write(content.data(), static_cast<int32_t>(content.size()));
    }
    f.c->SetDefaultCompressionLevel(L::zlibFastest);
    // Damage the first data page on disk behind the container's back (once the
    // pages it holds back are stored).
    ASSERT_TRUE(f.c->PageFile().FlushPages());
    TDIRRecord rec = f.c->DIR().ReadItem(f.c->DIR().FindItem("\\p"));
    TIntegerArray* maps = nullptr;
    TIntegerArray* data = nullptr;
    f.c->PageMaps().GetMaps(rec, maps, data);
    TSFSHugeFile& file = f.c->PageFile().File();
    uint8_t b = 0;
    // One bit is flipped in a byte a little way into the first data page, directly in the
    // container file, so the page no longer matches its checksum.
    file.Seek(TSeekOrigin::soBeginning, f.c->PageFile().PageOffset((*data)[0]) + 32 + 5);
    file.Read(&b, 1);
    b ^= 1;
    file.Seek(TSeekOrigin::soBeginning, f.c->PageFile().PageOffset((*data)[0]) + 32 + 5);
    file.Write(&b, 1);
    try {
      TSFSFileStream r(f.c.get(), "\\p", fmOpenRead, "");
      std::vector<uint8_t> buf(content.size());
      r.Read(buf.data(), static_cast<int32_t>(buf.size()));
      FAIL() << "read as good";
    } catch (const ESFSError& e) {
      // The damage must surface as a page checksum error, not as a short read that looks like the
      // end of the file.
      EXPECT_NE(std::string(e.what()).find("page checksum mismatch"), std::string::npos) << e.what();
    }
  }
}

TEST(Stream, ADamagedBlockFailsWithItsMessageAndCutStreamsAreRepaired) {
  Fixture f("");
  const std::vector<uint8_t> content = Text(2 * 524288, 6);
  {
    TSFSFileStream s(f.c.get(), "\\d", kModeCreate, "");
    s.Write(content.data(), static_cast<int32_t>(content.size()));
  }
  // Change one stored byte of the second block through the raw handle (the page
  // checksum is then right, the block CRC or the codec must notice).
  int64_t second = 0;
  {
    TSFSFileStream s(f.c.get(), "\\d", fmOpenRead, "");
    // The second block's offset is where its 16-byte block header starts in the stored bytes.
    second = s.Inner().Blocks()[1].Offset;
  }
  {
    TSFSUserFileStream raw(f.c.get(), "\\d", fmOpenReadWrite, "", "", "");
    // 200 bytes into the second block's packed data; writing through the user-file stream keeps
    // the page checksums correct.
    raw.Seek(second + 16 + 200, 0);
    uint8_t b = 0;
    raw.Read(&b, 1);
    b ^= 0x55;
    raw.Seek(second + 16 + 200, 0);
    raw.Write(&b, 1);
  }
  TSFSFileStream s(f.c.get(), "\\d", fmOpenRead, "");
  std::vector<uint8_t> buf(524288);
  // The first block is undamaged and reads in full; the second must fail.
  EXPECT_EQ(s.Read(buf.data(), 524288), 524288);
  try {
    s.Read(buf.data(), 524288);
    FAIL() << "damaged block read as good";
  } catch (const ESFSError& e) {
    EXPECT_NE(std::string(e.what()).find("TSFSAdvancedFileStream.LoadBlock - decompression"), std::string::npos);
  }
  // Cut the raw content inside the second block header: opening read-only keeps
  // the file as it is and counts one block; read-write repairs it on disk.
  {
    TSFSUserFileStream raw(f.c.get(), "\\d", fmOpenReadWrite, "", "", "");
    // Cuts the file 8 bytes into the second block's 16-byte header.
    raw.SetSize(second + 8);
  }
  {
    TSFSFileStream r(f.c.get(), "\\d", fmOpenRead, "");
    // A block whose header is cut off is not counted, so only the first block's bytes are read.
    EXPECT_EQ(r.Inner().BlockCount(), 1);
    EXPECT_EQ(ReadAll(r), std::vector<uint8_t>(content.begin(), content.begin() + 524288));
  }
  // Opening read-only did not touch the stored header, which still says two blocks.
  EXPECT_EQ(le::Load32(RawBytes(*f.c, "\\d").data() + 12), 2u);
  { TSFSFileStream rw(f.c.get(), "\\d", fmOpenReadWrite, ""); }
  const std::vector<uint8_t> repaired = RawBytes(*f.c, "\\d");
  EXPECT_EQ(le::Load32(repaired.data() + 12), 1u);
  EXPECT_EQ(static_cast<int64_t>(repaired.size()), second);
}

}  // namespace
}  // namespace qb
