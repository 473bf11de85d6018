/*
 * Checks the page layer that stores fixed-size pages in a container file: a 280-byte part header,
 * a 256-byte container header with an XOR checksum, then 4096-byte pages whose 32-byte headers
 * carry type, cipher and checksum fields. Tests create containers through TPageFileManager, write
 * pages with WritePage or WritePages, then reopen the file or damage its raw bytes and read again.
 * They check the result codes from LastError and the exception messages. They also cover
 * enciphered pages and page keys, pages held in memory before they are stored, growth that fails
 * on a full disk, read-only opens and containers split over several parts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "StorageTestSupport.h"
#include "container/Checksum.h"
#include "container/Endian.h"
#include "container/PageFileManager.h"
#include "container/PartSize.h"
#include "container/SFSError.h"
#include "support/TempDir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::WriteBytes;

// Message expected for each damaged container header below.
const char kCorrupted[] = "TSingleFileSystem.LoadHeader - Invalid SFS file, header is corrupted.";

// Uses 4096-byte pages with 8 per extent; part size -1 is stored as AutomaticPartSize(name), as
// the fresh-layout test checks.
std::unique_ptr<TPageFileManager> CreateContainer(const std::string& name, const std::string& password = {},
                                                  int64_t partSize = -1) {
  auto pf = std::make_unique<TPageFileManager>(name, kModeCreate, password, "", "", false, 4096, 8, partSize);
  pf->Commit();  // from here on the tests look at the file under its own name
  return pf;
}

std::unique_ptr<TPageFileManager> OpenContainer(const std::string& name, uint32_t mode = fmOpenReadWrite,
                                                const std::string& password = {}) {
  return std::make_unique<TPageFileManager>(name, mode, password, "", "", false, 4096, 8, -1);
}

// Returns the exception text, or a fixed marker when nothing was thrown, so that tests can compare
// messages with EXPECT_EQ.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

TEST(PageFile, FreshContainerLayout) {
  test::TempDir dir;
  const std::string name = (dir / "f.qvd").string();
  CreateContainer(name).reset();
  const auto bytes = ReadBytes(name);
  // A fresh container is the 280-byte part header plus the 256-byte container header, with no
  // pages yet.
  ASSERT_EQ(bytes.size(), 280u + 256u);
  EXPECT_EQ(std::memcmp(bytes.data(), "AAMVHFSS", 8), 0);
  // The part header stores the part size as a little-endian 64-bit value at offset 8.
  EXPECT_EQ(le::LoadI64(bytes.data() + 8), AutomaticPartSize(name));
  EXPECT_EQ(std::memcmp(bytes.data() + 280, "AASFSSGN", 8), 0);
  const uint8_t* h = bytes.data() + 280;
  EXPECT_EQ(le::Load32(h + 12), 0x400CCCCDu);
  // Offsets 16 and 20 hold the page size and the pages per extent given at creation.
  EXPECT_EQ(le::LoadI32(h + 16), 4096);
  EXPECT_EQ(le::LoadI32(h + 20), 8);
  EXPECT_EQ(le::LoadI32(h + 24), 1);
  EXPECT_EQ(le::LoadI32(h + 48), 1);
  uint32_t x = 0;
  // The checksum at offset 8 is the XOR of every 32-bit word from offset 12 to the end of the
  // 256-byte header.
  for (int off = 12; off < 256; off += 4) x ^= le::Load32(h + off);
  EXPECT_EQ(le::Load32(h + 8), x);
}

TEST(PageFile, HeaderDamageIsRefused) {
  test::TempDir dir;
  const std::string name = (dir / "h.qvd").string();
  CreateContainer(name).reset();
  const auto good = ReadBytes(name);
  struct Case {
    const char* what;
    size_t offset;  // in the container header
  } cases[] = {{"signature", 3}, {"checksum", 9}, {"counter", 44}, {"reserved byte", 250}};
  for (const auto& c : cases) {
    auto bad = good;
    bad[280 + c.offset] ^= 0x10;
    WriteBytes(name, bad);
    EXPECT_EQ(MessageOf([&] { OpenContainer(name); }), kCorrupted) << c.what;
  }
  // Any Version opens, as long as the checksum matches.
  auto other = good;
  le::Store32(other.data() + 280 + 12, 0x12345678);
  // Because the checksum is an XOR, replacing one word only needs the old and new values XORed
  // into it; the header then differs only in that word and its checksum.
  le::Store32(other.data() + 280 + 8, le::Load32(other.data() + 280 + 8) ^ 0x400CCCCD ^ 0x12345678);
  WriteBytes(name, other);
  EXPECT_NO_THROW(OpenContainer(name));
}

TEST(PageFile, GeometryChecks) {
  test::TempDir dir;
  const std::string name = (dir / "g.qvd").string();
  // Only the constructor's checks run here, and the message shows which bound failed: a page size
  // below 2048, or fewer than 3 pages per extent, with 0 getting its own message.
  auto create = [&](int32_t pageSize, int32_t extent) {
    return MessageOf([&] { TPageFileManager(name, kModeCreate, "", "", "", false, pageSize, extent, -1); });
  };
  EXPECT_EQ(create(2047, 8), "TPageFileManager.Create - page size should be >= 2048bytes .");
  EXPECT_EQ(create(4096, 0), "TPageFileManager.Create - extent page count should be >= 1 Page.");
  EXPECT_EQ(create(4096, 2), "TPageFileManager.Create - extent page count should be >= 3 Pages.");
  // 2048 bytes and 3 pages are the smallest geometry accepted.
  EXPECT_EQ(create(2048, 3), "(no exception)");

  // A stored header with 2 pages per extent is damage.
  CreateContainer(name).reset();
  auto bytes = ReadBytes(name);
  uint8_t* h = bytes.data() + 280;
  le::StoreI32(h + 20, 2);
  // The checksum is kept valid (XORing 8 and 2 swaps the old word for the new), so the refusal
  // comes from the extent check.
  le::Store32(h + 8, le::Load32(h + 8) ^ 8 ^ 2);
  WriteBytes(name, bytes);
  EXPECT_EQ(MessageOf([&] { OpenContainer(name); }), kCorrupted);

  // A missing file and a short file of junk each get their own message instead of the header one.
  EXPECT_EQ(MessageOf([&] { OpenContainer((dir / "missing.qvd").string()); }),
            "File '" + (dir / "missing.qvd").string() + "' not found");
  WriteBytes(dir / "junk.qvd", std::vector<uint8_t>(100, 1));
  EXPECT_EQ(MessageOf([&] { OpenContainer((dir / "junk.qvd").string()); }), "File junk.qvd has corrupted header.");
}

TEST(PageFile, PageChecksumAndResultCodes) {
  test::TempDir dir;
  const std::string name = (dir / "p.qvd").string();
  auto pf = CreateContainer(name);
  // Adds pages 1 and 2 after header page 0, so PageCount is 3.
  ASSERT_TRUE(pf->AddPages(2));
  EXPECT_EQ(pf->Header.PageCount, 3);
  TPageRecord page;
  pf->InitPageRecord(page);
  page.Header.PageType = ptDirectory;
  for (size_t i = 0; i < page.Data.size(); ++i) page.Data[i] = static_cast<uint8_t>(i);
  const auto plain = page.Data;
  // Writes page 1 with only its first 3584 data bytes; the reads below pass the same size.
  ASSERT_TRUE(pf->WritePage(page, 1, {}, 3584));
  pf.reset();

  // Flip each bit position of one data byte in turn: every flip is caught.
  const auto good = ReadBytes(name);
  // Byte 1000 of page 1's data: the part header, one page, the 32-byte page header, then 1000.
  const size_t dataAt = 280 + 4096 + 32 + 1000;
  for (int bit = 0; bit < 8; ++bit) {
    auto bad = good;
    bad[dataAt] ^= static_cast<uint8_t>(1 << bit);
    WriteBytes(name, bad);
    auto reader = OpenContainer(name, fmOpenRead);
    TPageRecord r;
    reader->InitPageRecord(r);
    EXPECT_FALSE(reader->ReadPage(r, 1, false, {}, 3584));
    EXPECT_EQ(reader->LastError(), prChecksumMismatch);
    // The header alone still reads.
    TPageRecord headerOnly;
    // A read size of 0 reads only the page header and skips the data and its checksum.
    EXPECT_TRUE(reader->ReadPage(headerOnly, 1, false, {}, 0));
    EXPECT_EQ(headerOnly.Header.PageType, ptDirectory);
    EXPECT_TRUE(headerOnly.Data.empty());
  }
  WriteBytes(name, good);
  auto reader = OpenContainer(name, fmOpenRead);
  TPageRecord r;
  reader->InitPageRecord(r);
  ASSERT_TRUE(reader->ReadPage(r, 1, false, {}, 3584));
  EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 3584, r.Data.begin()));
  EXPECT_EQ(r.Header.NextPageNo, -1);
  // With PageCount 3 the pages are 0..2, so page 3 has no header to read.
  EXPECT_FALSE(reader->ReadPage(r, 3, false));  // beyond the end
  EXPECT_EQ(reader->LastError(), prHeaderReadShort);
  // A page whose data is cut short.
  auto cut = good;
  // Cuts the file 100 bytes into page 2: its 32-byte header is whole, but only 68 data bytes
  // remain.
  cut.resize(280 + 2 * 4096 + 100);
  WriteBytes(name, cut);
  auto cutReader = OpenContainer(name, fmOpenRead);
  cutReader->InitPageRecord(r);
  EXPECT_FALSE(cutReader->ReadPage(r, 2, false));
  EXPECT_EQ(cutReader->LastError(), prDataReadShort);
  TPageRecord noBuffer;
  // A record never prepared with InitPageRecord has no data buffer, and reading into it throws.
  EXPECT_THROW((void)cutReader->ReadPage(noBuffer, 1, false), ESFSError);
}

TEST(PageFile, EncipheredPages) {
  test::TempDir dir;
  const std::string name = (dir / "c.qvd").string();
  auto pf = CreateContainer(name, "pw");
  EXPECT_EQ(pf->Header.Encrypted, 1);
  // A password gives the container a 33-byte page key.
  ASSERT_EQ(pf->PageKey().size(), 33u);
  ASSERT_TRUE(pf->AddPages(1));
  TPageRecord page;
  pf->InitPageRecord(page);
  page.Header.PageType = ptData;
  page.Header.CipherType = ctPageCipher;
  for (size_t i = 0; i < page.Data.size(); ++i) page.Data[i] = static_cast<uint8_t>(i * 7);
  const auto plain = page.Data;
  ASSERT_TRUE(pf->WritePage(page, 1));
  pf.reset();

  auto bytes = ReadBytes(name);
  // The stored data bytes of page 1 are ciphertext, not the plain pattern.
  EXPECT_NE(std::vector<uint8_t>(bytes.begin() + 280 + 4096 + 32, bytes.begin() + 280 + 8192), plain);

  auto right = OpenContainer(name, fmOpenRead, "pw");
  TPageRecord r;
  right->InitPageRecord(r);
  ASSERT_TRUE(right->ReadPage(r, 1, false));
  EXPECT_EQ(r.Data, plain);
  // Passing true reads the stored bytes without deciphering them.
  ASSERT_TRUE(right->ReadPage(r, 1, true));  // raw: ciphertext
  EXPECT_NE(r.Data, plain);

  // A wrong key deciphers to wrong bytes; the checksum over ciphertext still holds.
  auto wrong = OpenContainer(name, fmOpenRead, "other");
  wrong->InitPageRecord(r);
  EXPECT_TRUE(wrong->ReadPage(r, 1, false));
  EXPECT_NE(r.Data, plain);
  // No key at all: the page cannot be deciphered.
  auto none = OpenContainer(name, fmOpenRead, "");
  none->InitPageRecord(r);
  EXPECT_FALSE(none->ReadPage(r, 1, false));
  EXPECT_EQ(none->LastError(), prDecipherFailed);
  // A page key given by the caller wins over the container's.
  EXPECT_TRUE(none->ReadPage(r, 1, false, right->PageKey()));
  EXPECT_EQ(r.Data, plain);

  TPageRecord unknown;
  right->InitPageRecord(unknown);
  // Cipher type 5 is not one that WritePage accepts, so it throws.
  unknown.Header.CipherType = 5;
  EXPECT_THROW((void)right->WritePage(unknown, 1), ESFSError);
}

// Written pages are held back in memory: reading them before they are stored
// gives what reading them from disk gives afterwards, and cutting the file drops
// the held pages beyond the cut.
TEST(PageFile, HeldPagesReadAsStoredOnes) {
  test::TempDir dir;
  const std::string name = (dir / "h.qvd").string();
  auto pf = CreateContainer(name, "pw");
  ASSERT_TRUE(pf->AddPages(3));
  struct Case {
    int32_t pageNo;
    uint8_t cipher;
    uint8_t checksumKind;
    int32_t size;
  };
  // Covers a ciphered full page, a plain page with an XOR checksum, and a ciphered page written
  // with only 3584 data bytes.
  const Case cases[] = {{1, ctPageCipher, 0, -1}, {2, ctPlain, kChecksumXor, -1}, {3, ctPageCipher, 0, 3584}};
  for (const Case& c : cases) {
    TPageRecord page;
    pf->InitPageRecord(page);
    page.Header.PageType = ptData;
    page.Header.CipherType = c.cipher;
    page.Header.ChecksumKind = c.checksumKind;
    for (size_t i = 0; i < page.Data.size(); ++i) page.Data[i] = static_cast<uint8_t>(i * 3 + c.pageNo);
    ASSERT_TRUE(pf->WritePage(page, c.pageNo, {}, c.size));
  }
  auto readAll = [&](TPageFileManager& f) {
    std::vector<std::pair<TPageHeader, std::vector<uint8_t>>> out;
    for (const Case& c : cases) {
      TPageRecord r;
      f.InitPageRecord(r);
      // Plain pages are read raw, which for them gives the same bytes; the size is passed so that
      // short pages read only what was written.
      EXPECT_TRUE(f.ReadPage(r, c.pageNo, c.cipher == ctPlain, {}, c.size)) << c.pageNo;
      // Trims the data to the written length, so held and stored copies are compared only on bytes
      // that were written.
      r.Data.resize(static_cast<size_t>(c.size < 0 ? f.PageDataSize() : c.size));
      out.emplace_back(r.Header, r.Data);
    }
    return out;
  };
  const auto held = readAll(*pf);
  // The XOR checksum is already set on the held plain page.
  EXPECT_EQ(held[1].first.Checksum, XorChecksum(held[1].second));
  TPageRecord raw;
  pf->InitPageRecord(raw);
  ASSERT_TRUE(pf->ReadPage(raw, 1, true));  // ciphertext: only on disk
  EXPECT_NE(raw.Data, held[0].second);
  const auto stored = readAll(*pf);
  for (size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(held[i].second, stored[i].second) << i;
    if (cases[i].cipher == ctPlain) EXPECT_EQ(held[i].first.Checksum, stored[i].first.Checksum) << i;
    EXPECT_EQ(held[i].first.CipherType, stored[i].first.CipherType) << i;
  }

  TPageRecord late;
  pf->InitPageRecord(late);
  // Page 3 is written again and held; truncating at its offset drops it, so flushing writes
  // nothing past the cut.
  ASSERT_TRUE(pf->WritePage(late, 3));
  pf->Truncate(pf->PageOffset(3));
  ASSERT_TRUE(pf->FlushPages());
  EXPECT_EQ(pf->File().Size(), pf->PageOffset(3));
}

TEST(PageFile, WritePagesMatchesWritePage) {
  test::TempDir dir;
  std::vector<uint8_t> files[2];
  for (int way = 0; way < 2; ++way) {
    const std::string name = (dir / ("w" + std::to_string(way) + ".qvd")).string();
    // Same key material in both files, so that the bytes can be compared.
    auto pf = CreateContainer(name);
    ASSERT_TRUE(pf->AddPages(12));
    // A 33-byte key, the length PageKey has, is passed both ways, so the ciphertext does not
    // depend on each container's own key.
    const std::string key(33, 'k');
    std::vector<TPageRecord> pages(11);
    std::vector<TPageRecord*> ptrs;
    std::vector<int32_t> nos;
    for (int i = 0; i < 11; ++i) {
      pf->InitPageRecord(pages[i]);
      pages[i].Header.PageType = ptData;
      // Every third page, starting with the first, is plain; the rest are enciphered with the
      // given key.
      pages[i].Header.CipherType = i % 3 == 0 ? ctPlain : ctPageCipher;
      std::fill(pages[i].Data.begin(), pages[i].Data.end(), static_cast<uint8_t>(i + 1));
      ptrs.push_back(&pages[i]);
      nos.push_back(i + 1);
    }
    if (way == 0) {
      for (int i = 0; i < 11; ++i) ASSERT_TRUE(pf->WritePage(pages[i], nos[i], key));
    } else {
      ASSERT_TRUE(pf->WritePages(ptrs, nos, key));
    }
    pf.reset();
    files[way] = ReadBytes(name);
  }
  // Writing one page at a time and writing all pages in one call must give identical files.
  EXPECT_EQ(files[0], files[1]);
}

TEST(PageFile, WritingWithoutKeyFailsWithEncipherCode) {
  test::TempDir dir;
  const std::string name = (dir / "k.qvd").string();
  auto pf = CreateContainer(name);
  ASSERT_TRUE(pf->AddPages(1));
  TPageRecord page;
  pf->InitPageRecord(page);
  page.Header.CipherType = ctPageCipher;
  // The container has no password, so a ciphered page cannot be written.
  EXPECT_FALSE(pf->WritePage(page, 1));
  EXPECT_EQ(pf->LastError(), prEncipherFailed);
  EXPECT_FALSE(pf->WritePage(page, 0));  // the header page is never a page
  EXPECT_EQ(pf->LastError(), prHeaderWriteShort);
}

TEST(PageFile, AddPagesOnFullDiskChangesNothing) {
  test::TempDir dir;
  const std::string name = (dir / "full.qvd").string();
  auto pf = CreateContainer(name);
  ASSERT_TRUE(pf->AddPages(8));
  const auto before = ReadBytes(name);
  {
    // Leaves room for only 3 more pages after the 9 already stored, so adding 8 must fail.
    test::FileSizeLimit limit(280 + 12 * 4096);
    EXPECT_FALSE(pf->AddPages(8));
  }
  EXPECT_EQ(pf->Header.PageCount, 9);
  // A failed AddPages leaves both the header and the file bytes unchanged, and the same call works
  // once the limit is gone.
  EXPECT_EQ(ReadBytes(name), before);
  EXPECT_TRUE(pf->AddPages(8));
  EXPECT_EQ(pf->Header.PageCount, 17);
}

TEST(PageFile, ReadOnlyNeverWritesTheHeader) {
  test::TempDir dir;
  const std::string name = (dir / "ro.qvd").string();
  CreateContainer(name).reset();
  const auto before = ReadBytes(name);
  auto pf = OpenContainer(name, fmOpenRead);
  EXPECT_TRUE(pf->ReadOnly());
  // Changing a header field and calling SaveHeader on a read-only open must leave the file
  // unchanged.
  pf->Header.DIRItemCount = 5;
  pf->SaveHeader();
  pf.reset();
  EXPECT_EQ(ReadBytes(name), before);
}

TEST(PageFile, MultiPartContainer) {
  test::TempDir dir;
  const std::string name = (dir / "mp.qvd").string();
  // Part size 10000 leaves 9720 stream bytes per part; the header page plus 9 pages make 10 * 4096
  // = 40960 bytes, which need five parts (mp.qvd to mp.qvd4).
  auto pf = CreateContainer(name, "", 10000);
  ASSERT_TRUE(pf->AddPages(9));
  TPageRecord page;
  pf->InitPageRecord(page);
  for (int p = 1; p <= 9; ++p) {
    page.Data.assign(page.Data.size(), static_cast<uint8_t>(p));
    page.Header.CipherType = 0;
    ASSERT_TRUE(pf->WritePage(page, p));
  }
  pf.reset();
  EXPECT_EQ(fs::file_size(dir / "mp.qvd"), 10000u);
  EXPECT_TRUE(fs::exists(dir / "mp.qvd4"));
  auto reader = OpenContainer(name, fmOpenRead);
  EXPECT_EQ(reader->File().PartCount(), 5u);
  for (int p = 1; p <= 9; ++p) {
    ASSERT_TRUE(reader->ReadPage(page, p, false)) << p;
    // Byte 4000 of each page's data reaches pages that cross part boundaries, such as page 2,
    // which spans stream bytes 8192..12287 across the boundary at 9720.
    EXPECT_EQ(page.Data[4000], p);
  }
}

}  // namespace
}  // namespace qb
