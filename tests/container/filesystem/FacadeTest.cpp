// The facade's file functions: handles, reads and writes at the page level,
// sizes, deletion and reuse, replacement of open files, disk-full events.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <string>
#include <vector>

#include "container/DIRManager.h"
#include "container/FreeSpaceManager.h"
#include "container/SFSError.h"
#include "container/SingleFileSystem.h"
#include "container/UserFilePageMapManager.h"
#include "support/TempDir.h"

namespace qb {
namespace {

// The pattern is fixed by seed and position. The i >> 11 term shifts it once per 2048 bytes, so
// equal-looking stretches differ: i = 0 gives seed, and i = 2048 gives seed + 1 (14336 is 56 *
// 256).
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 11));
  return v;
}

// The parameter is the container password, "" or "container pw", so each test runs on a plain and
// an enciphered container.
class Facade : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    c = std::make_unique<TSingleFileSystem>((dir / "f.qvd").string(), kModeCreate, GetParam(), "", "",
                                            TSFSCompressionLevel::sfsNone);
  }
  // The buffer is sized from HandleFileSize and read in one call that must return the full length.
  // The read is skipped for an empty file.
  std::vector<uint8_t> ReadBack(const std::string& path) {
    const int32_t h = c->FileOpen(path, fmOpenRead, "", "", "");
    EXPECT_GE(h, 0);
    std::vector<uint8_t> out(static_cast<size_t>(c->HandleFileSize(h)));
    if (!out.empty())
      EXPECT_EQ(c->FileRead(h, out.data(), static_cast<int32_t>(out.size())), static_cast<int32_t>(out.size()));
    c->FileClose(h);
    return out;
  }
  test::TempDir dir;
  std::unique_ptr<TSingleFileSystem> c;
};

TEST_P(Facade, ReadsWritesSeeksAndSizes) {
  const int32_t h = c->FileOpen("\\a.bin", kModeCreate, "", "", "");
  ASSERT_GE(h, 0);
  const std::vector<uint8_t> data = Bytes(3 * 4064 + 100, 1);
  EXPECT_EQ(c->FileWrite(h, data.data(), static_cast<int32_t>(data.size())), static_cast<int32_t>(data.size()));
  // A write in the middle across a page border, unaligned.
  const std::vector<uint8_t> patch = Bytes(5000, 9);
  // As the results below show, origin 0 seeks from the start, 1 from the current position and 2
  // from the end.
  EXPECT_EQ(c->FileSeek(h, 0, 3000), 3000);
  EXPECT_EQ(c->FileWrite(h, patch.data(), 5000), 5000);
  std::vector<uint8_t> expect = data;
  std::copy(patch.begin(), patch.end(), expect.begin() + 3000);
  // 10 bytes at Size - 4 give 4.
  uint8_t buf[10];
  EXPECT_EQ(c->FileSeek(h, 2, -4), static_cast<int64_t>(data.size()) - 4);
  EXPECT_EQ(c->FileRead(h, buf, 10), 4);
  // Seeking past the end and writing leaves zeros in between.
  EXPECT_EQ(c->FileSeek(h, 2, 10000), static_cast<int64_t>(data.size()) + 10000);
  EXPECT_EQ(c->FileWrite(h, "end", 3), 3);
  expect.resize(data.size() + 10000, 0);
  expect.insert(expect.end(), {'e', 'n', 'd'});
  // Shrinking moves the position; growing again over the old tail gives zeros.
  EXPECT_EQ(c->FileSetSize(h, 100), 100);
  EXPECT_EQ(c->FileSeek(h, 1, 0), 100);
  EXPECT_EQ(c->FileSetSize(h, 5000), 5000);
  expect.resize(100);
  expect.resize(5000, 0);
  // A handle that was never opened gives -6.
  EXPECT_EQ(c->FileSetSize(h + 100, 1), -6);
  c->FileClose(h);
  EXPECT_EQ(ReadBack("\\a.bin"), expect);
  // The same after reopening the container (no cache involved).
  c.reset();
  c = std::make_unique<TSingleFileSystem>((dir / "f.qvd").string(), fmOpenReadWrite, GetParam(), "", "",
                                          TSFSCompressionLevel::sfsNone);
  EXPECT_EQ(ReadBack("\\a.bin"), expect);
}

TEST_P(Facade, DeletionFreesPagesAndOpenFilesAreNotReplaced) {
  const int32_t h = c->FileOpen("\\x", kModeCreate, "", "", "");
  const std::vector<uint8_t> data = Bytes(50000, 3);
  ASSERT_EQ(c->FileWrite(h, data.data(), 50000), 50000);
  // Replacing or deleting an open file is refused and leaves it alone.
  EXPECT_EQ(c->FileOpen("\\x", kModeCreate, "", "", ""), -16);
  EXPECT_FALSE(c->DeleteFile("\\x"));
  c->FileClose(h);
  EXPECT_EQ(ReadBack("\\x"), data);
  const int32_t pagesBefore = c->PageFile().Header.PageCount;
  ASSERT_TRUE(c->DeleteFile("\\x"));
  EXPECT_FALSE(c->FileExists("\\x"));
  EXPECT_EQ(c->FreeSpace().LastUsedPage() < 10, true);
  // Writing the same again reuses the record and the pages: nothing grows.
  for (int round = 0; round < 5; ++round) {
    const int32_t h2 = c->FileOpen("\\x", kModeCreate, "", "", "");
    ASSERT_EQ(c->FileWrite(h2, data.data(), 50000), 50000);
    c->FileClose(h2);
  }
  EXPECT_EQ(c->PageFile().Header.PageCount, pagesBefore);
  EXPECT_EQ(c->PageFile().Header.DIRItemCount, 1);
  // Neither the root nor a missing name can be deleted.
  EXPECT_FALSE(c->DeleteFile("\\"));
  EXPECT_FALSE(c->DeleteFile("\\nope"));
}

TEST_P(Facade, OpeningFoldersOrMissingFilesFails) {
  ASSERT_TRUE(c->ForceDirectories("\\d\\e"));
  // Opening a folder, a missing file, or a file in a missing folder all give -1. FileExists is
  // true for a folder but false for the root.
  EXPECT_EQ(c->FileOpen("\\d", fmOpenRead, "", "", ""), -1);
  EXPECT_EQ(c->FileOpen("\\nope", fmOpenRead, "", "", ""), -1);
  EXPECT_EQ(c->FileOpen("\\nodir\\f", kModeCreate, "", "", ""), -1);
  EXPECT_TRUE(c->FileExists("\\d\\e"));
  EXPECT_FALSE(c->FileExists("\\"));
  c->SetInMemory(true);
  EXPECT_TRUE(c->InMemory());
  c->SetInMemory(false);
}

TEST(FacadeCipher, PagesWrittenOverZeroPagesAreEnciphered) {
  test::TempDir dir;
  TSingleFileSystem c((dir / "e.qvd").string(), kModeCreate, "pw", "", "", TSFSCompressionLevel::sfsNone);
  const int32_t h = c.FileOpen("\\z", kModeCreate, "", "", "");
  // Growing by SetSize writes plain zero pages; a partial write into one of them
  // must store it enciphered like every other page of the container.
  ASSERT_EQ(c.FileSetSize(h, 3 * 4064), 3 * 4064);
  const std::string secret = "PLAINTEXT-MARKER";
  c.FileSeek(h, 0, 4064 + 100);
  ASSERT_EQ(c.FileWrite(h, secret.data(), static_cast<int32_t>(secret.size())), static_cast<int32_t>(secret.size()));
  // GetMaps fills the record's map pages and data pages. The raw second data page must carry the
  // page cipher and must not show the marker in its bytes.
  TDIRRecord rec = c.DIR().ReadItem(c.DIR().FindItem("\\z"));
  TIntegerArray* maps = nullptr;
  TIntegerArray* data = nullptr;
  c.PageMaps().GetMaps(rec, maps, data);
  TPageRecord page;
  c.PageFile().InitPageRecord(page);
  ASSERT_TRUE(c.PageFile().ReadPage(page, (*data)[1], true));
  EXPECT_EQ(page.Header.CipherType, ctPageCipher);
  EXPECT_EQ(std::string(page.Data.begin(), page.Data.end()).find(secret), std::string::npos);
  c.FileClose(h);
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, Facade, ::testing::Values("", "container pw"));

// The process's file size limit stands in for a full disk.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored before the limit is set, so a write past the limit fails instead of ending
  // the process. Only the soft limit changes, and the destructor restores the limit first and then
  // the handler.
  explicit FileSizeLimit(rlim_t bytes) {
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &m_old);
    rlimit now = m_old;
    now.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &now);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_oldHandler);
  }

 private:
  rlimit m_old{};
  void (*m_oldHandler)(int);
};

// The limit covers every file the process writes, including the container. The 400000-byte write
// must store nothing (0), set LastError to -17, fire OnDiskFull exactly once, and leave both \\big
// at size 0 and \\kept readable.
TEST(FacadeDiskFull, AContainerThatCannotGrowFiresOnDiskFullAndKeepsItsFiles) {
  test::TempDir dir;
  TSingleFileSystem c((dir / "r.qvd").string(), kModeCreate, "pw", "", "", TSFSCompressionLevel::sfsNone);
  int fired = 0;
  c.OnDiskFull = [&](TSingleFileSystem*) { ++fired; };
  const std::vector<uint8_t> small = Bytes(5000, 2);
  const int32_t h0 = c.FileOpen("\\kept", kModeCreate, "", "", "");
  ASSERT_EQ(c.FileWrite(h0, small.data(), 5000), 5000);
  c.FileClose(h0);
  const int32_t h = c.FileOpen("\\big", kModeCreate, "", "", "");
  ASSERT_GE(h, 0);
  const std::vector<uint8_t> data = Bytes(400000, 1);
  {
    // The block ends before the checks below, so they run with the old limit back in place.
    FileSizeLimit limit(128 * 1024);
    EXPECT_EQ(c.FileWrite(h, data.data(), 400000), 0);
    EXPECT_EQ(c.LastError(), -17);
    EXPECT_EQ(fired, 1);
  }
  EXPECT_EQ(c.HandleFileSize(h), 0);
  c.FileClose(h);
  const int32_t k = c.FileOpen("\\kept", fmOpenRead, "", "", "");
  std::vector<uint8_t> back(5000);
  EXPECT_EQ(c.FileRead(k, back.data(), 5000), 5000);
  EXPECT_EQ(back, small);
  c.FileClose(k);
}

}  // namespace
}  // namespace qb
