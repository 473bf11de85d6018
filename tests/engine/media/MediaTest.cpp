#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "container/DIRManager.h"
#include "container/IntegerArray.h"
#include "container/SingleFileSystem.h"
#include "container/UserFilePageMapManager.h"
#include "engine/media/BackupMedia.h"
#include "model/BackupManager.h"
#include "support/TempDir.h"

namespace qb {
namespace {

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

struct MediaFixture {
  MediaFixture() {
    TManagerOptions options;
    options.DataDir = dir / "data";
    manager = std::make_unique<TBackupManager>(options);
    media = std::make_unique<TBackupMedia>(manager.get(), (dir / "media" / "m.qvd").string());
  }
  std::string Disk(const std::string& name) const { return (dir / name).string(); }
  void CloseAll(const void* owner) {
    media->Release(owner);
    media->Close(owner);
  }
  int EntryCount(const void* owner) {
    std::vector<std::string> files;
    int64_t total = 0;
    media->CollectFiles(owner, files, "*.*", "\\", total);
    return static_cast<int>(files.size());
  }

  test::TempDir dir;
  std::unique_ptr<TBackupManager> manager;
  std::unique_ptr<TBackupMedia> media;
};

const int kMe = 0;
const void* const me = &kMe;

TEST(Media, FilesRoundTripWithAttributesAndChunkedProgress) {
  MediaFixture f;
  const std::string content = RandomBytes(100000, 1);
  test::WriteFileBytes(f.Disk("a.bin"), content);
  test::WriteFileBytes(f.Disk("empty"), "");
  ::chmod(f.Disk("empty").c_str(), 0444);
  ASSERT_TRUE(f.media->Open(me, TSFSCompressionLevel::zlibFastest, TMediaHandle::mhAppend));
  EXPECT_EQ(f.media->MediaStatus, TMediaStatus::msOpened);
  std::vector<uint32_t> positions;
  f.media->OnProgress = [&](void*, uint32_t pos, uint32_t size) {
    EXPECT_EQ(size, content.size());
    positions.push_back(pos);
  };
  ASSERT_TRUE(f.media->ForceFolder(me, "{S}\\home\\u\\"));
  f.media->AddFile(me, f.Disk("a.bin"), "{S}\\home\\u\\a.bin");
  EXPECT_EQ(positions, (std::vector<uint32_t>{40960, 81920, 100000}));
  f.media->OnProgress = nullptr;
  f.media->AddFile(me, f.Disk("empty"), "{S}\\home\\u\\empty");
  EXPECT_TRUE(f.media->CompareFile(me, f.Disk("a.bin"), "{S}\\home\\u\\a.bin"));

  f.media->RestoreType = TRestoreType::rtAlwaysReplace;
  f.media->ExtractFile(me, "{S}\\home\\u\\a.bin", f.Disk("out.bin"));
  f.media->ExtractFile(me, "{S}\\home\\u\\empty", f.Disk("out.empty"));
  EXPECT_EQ(test::ReadFileBytes(f.Disk("out.bin")), content);
  EXPECT_EQ(test::ReadFileBytes(f.Disk("out.empty")), "");
  struct stat st {};
  ASSERT_EQ(::stat(f.Disk("out.empty").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IWUSR, 0u);  // read-only came back
  ASSERT_EQ(::stat(f.Disk("out.bin").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);

  // A missing entry writes nothing and raises nothing.
  f.media->ExtractFile(me, "{S}\\nothing", f.Disk("never"));
  EXPECT_FALSE(std::filesystem::exists(f.Disk("never")));
  f.CloseAll(me);
}

TEST(Media, CompareSpotsDifferencesAndALongerStoredCopy) {
  MediaFixture f;
  test::WriteFileBytes(f.Disk("a"), "0123456789");
  ASSERT_TRUE(f.media->Open(me, TSFSCompressionLevel::sfsNone, TMediaHandle::mhAppend));
  f.media->AddFile(me, f.Disk("a"), "a");
  EXPECT_TRUE(f.media->CompareFile(me, f.Disk("a"), "a"));
  test::WriteFileBytes(f.Disk("a"), "0123456780");
  EXPECT_FALSE(f.media->CompareFile(me, f.Disk("a"), "a"));
  test::WriteFileBytes(f.Disk("a"), "01234");
  EXPECT_FALSE(f.media->CompareFile(me, f.Disk("a"), "a"));  // stored copy is longer
  f.CloseAll(me);
}

struct OpenCase {
  const char* name;
  bool fileExists;
  TMediaHandle mode;
  int handler;  // 0 none, 1 answers keep, 2 answers cancel, 3 answers another existing file
  bool expectOpen;
  TMediaStatus expectStatus;
  int expectEntries;  // -1: no container expected
};

TEST(Media, OpenModes) {
  const OpenCase cases[] = {
      {"append to a missing file creates it", false, TMediaHandle::mhAppend, 0, true, TMediaStatus::msOpened, 0},
      {"append keeps what is there", true, TMediaHandle::mhAppend, 0, true, TMediaStatus::msOpened, 1},
      {"overwrite empties", true, TMediaHandle::mhOverwrite, 0, true, TMediaStatus::msOpened, 0},
      {"ask, keep the name: replaced", true, TMediaHandle::mhAsk, 1, true, TMediaStatus::msOpened, 0},
      {"ask cancelled", true, TMediaHandle::mhAsk, 2, false, TMediaStatus::msNoMediaFileSpecified, -1},
      {"ask without a handler opens", true, TMediaHandle::mhAsk, 0, true, TMediaStatus::msOpened, 1},
      {"scan of a missing file, insert cancelled", false, TMediaHandle::mhOpenForScan, 2, false,
       TMediaStatus::msNoMediaFileSpecified, -1},
      {"just-open of a missing file, insert points elsewhere", false, TMediaHandle::mhJustOpen, 3, true,
       TMediaStatus::msOpened, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MediaFixture f;
    const std::string other = f.Disk("other.qvd");
    test::WriteFileBytes(f.Disk("x"), "x");
    for (const std::string& file : {f.media->FileName, other}) {
      TBackupMedia seed(f.manager.get(), file);
      ASSERT_TRUE(seed.Open(me, TSFSCompressionLevel::sfsNone, TMediaHandle::mhAppend));
      seed.AddFile(me, f.Disk("x"), "x");
      seed.Release(me);
      seed.Close(me);
    }
    if (!c.fileExists) std::filesystem::remove(f.media->FileName);
    auto answer = [&](TCustomBackupMedia*, std::string& name, bool& cancel) {
      cancel = c.handler == 2;
      if (c.handler == 3) name = other;
    };
    if (c.handler) {
      f.media->OnChooseAnotherMedia = answer;
      f.media->OnInsertMedia = answer;
    }
    EXPECT_EQ(f.media->Open(me, TSFSCompressionLevel::sfsNone, c.mode), c.expectOpen);
    EXPECT_EQ(f.media->MediaStatus, c.expectStatus);
    EXPECT_EQ(f.media->FileSystem() != nullptr, c.expectEntries >= 0);
    if (c.expectEntries >= 0) {
      EXPECT_EQ(f.EntryCount(me), c.expectEntries);
    }
    f.CloseAll(me);
  }
}

// Two media objects on one file stand for two processes (locks belong to open
// files): while one has the container open, the other cannot open, replace or
// empty the file, and gets it as soon as the first closes.
TEST(Media, AnotherHolderKeepsTheFileUntilItCloses) {
  MediaFixture f;
  const int kOther = 0;
  test::WriteFileBytes(f.Disk("x"), "kept");
  ASSERT_TRUE(f.media->Open(me, TSFSCompressionLevel::sfsNone, TMediaHandle::mhAppend));
  f.media->AddFile(me, f.Disk("x"), "x");
  TBackupMedia other(f.manager.get(), f.media->FileName);
  for (TMediaHandle mode :
       {TMediaHandle::mhAppend, TMediaHandle::mhOverwrite, TMediaHandle::mhAsk, TMediaHandle::mhJustOpen}) {
    try {
      other.Open(&kOther, TSFSCompressionLevel::sfsNone, mode);
      ADD_FAILURE() << "opened in mode " << static_cast<int>(mode);
    } catch (const EMediaInUse& e) {
      EXPECT_NE(std::string(e.what()).find(f.media->FileName), std::string::npos) << e.what();
    }
    EXPECT_EQ(other.FileSystem(), nullptr);
  }
  EXPECT_EQ(f.EntryCount(me), 1);
  f.CloseAll(me);
  ASSERT_TRUE(other.Open(&kOther, TSFSCompressionLevel::sfsNone, TMediaHandle::mhJustOpen));
  std::string data;
  other.ReadStream(&kOther, "x", data);
  EXPECT_EQ(data, "kept");
  // And now the first one waits.
  EXPECT_THROW(f.media->Open(me, TSFSCompressionLevel::sfsNone, TMediaHandle::mhAppend), EMediaInUse);
  other.Release(&kOther);
  other.Close(&kOther);
}

TEST(Media, MissingFileWithoutInsertHandlerFailsAndCreatesNothing) {
  MediaFixture f;
  EXPECT_THROW(f.media->Open(me, TSFSCompressionLevel::sfsNone, TMediaHandle::mhOpenForScan), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(f.media->FileName));
}

TEST(Media, ContainerStaysOpenWhileACallerIsRegistered) {
  MediaFixture f;
  const int kOther = 0;
  ASSERT_TRUE(f.media->Open(me, TSFSCompressionLevel::sfsNone, TMediaHandle::mhAppend));
  std::vector<std::string> sessions;
  f.media->ListSessions(&kOther, sessions);  // registers the other caller
  f.media->Release(me);
  EXPECT_TRUE(f.media->Close(me));
  EXPECT_NE(f.media->FileSystem(), nullptr);  // the other caller still uses it
  f.media->Release(&kOther);
  EXPECT_TRUE(f.media->Close(&kOther));
  EXPECT_EQ(f.media->FileSystem(), nullptr);
  EXPECT_EQ(f.media->MediaStatus, TMediaStatus::msClosed);
  // Reopening another mode on an open media changes only the level.
  ASSERT_TRUE(f.media->Open(me, TSFSCompressionLevel::sfsNone, TMediaHandle::mhAppend));
  ASSERT_TRUE(f.media->ForceFolder(me, "{A}"));
  ASSERT_TRUE(f.media->Open(me, TSFSCompressionLevel::zlibMax, TMediaHandle::mhOverwrite));
  f.media->ListSessions(me, sessions);
  EXPECT_EQ(sessions, std::vector<std::string>{"{A}"});
  EXPECT_EQ(f.media->FileSystem()->DefaultCompressionLevel(), TSFSCompressionLevel::zlibMax);
  f.CloseAll(me);
}

TEST(Media, TwoCallersAtOnceKeepTheContainerSound) {
  MediaFixture f;
  const int kLister = 0;
  for (int i = 0; i < 20; ++i) test::WriteFileBytes(f.Disk("f" + std::to_string(i)), RandomBytes(30000, i));
  ASSERT_TRUE(f.media->Open(me, TSFSCompressionLevel::zlibFastest, TMediaHandle::mhAppend));
  std::atomic<bool> done{false};
  std::thread lister([&] {
    std::vector<std::string> sessions;
    while (!done) {
      f.media->ListSessions(&kLister, sessions);
      std::vector<std::string> files;
      int64_t total = 0;
      f.media->CollectFiles(&kLister, files, "*.*", "\\", total);
    }
    f.media->Release(&kLister);
  });
  for (int i = 0; i < 20; ++i) {
    std::string folder = "{S" + std::to_string(i % 3) + "}\\d\\";
    ASSERT_TRUE(f.media->ForceFolder(me, folder));
    f.media->AddFile(me, f.Disk("f" + std::to_string(i)), folder + "f" + std::to_string(i));
  }
  done = true;
  lister.join();
  f.media->RestoreType = TRestoreType::rtAlwaysReplace;
  for (int i = 0; i < 20; ++i) {
    std::string name = "{S" + std::to_string(i % 3) + "}\\d\\f" + std::to_string(i);
    f.media->ExtractFile(me, name, f.Disk("back"));
    EXPECT_EQ(test::ReadFileBytes(f.Disk("back")), test::ReadFileBytes(f.Disk("f" + std::to_string(i))));
  }
  f.CloseAll(me);
}

void SetMTime(const std::string& path, int64_t unixSeconds) {
  struct utimbuf t {
    unixSeconds, unixSeconds
  };
  ASSERT_EQ(::utime(path.c_str(), &t), 0);
}

TEST(Media, ReplaceRules) {
  MediaFixture f;
  test::WriteFileBytes(f.Disk("src"), "stored");
  ASSERT_TRUE(f.media->Open(me, TSFSCompressionLevel::sfsNone, TMediaHandle::mhAppend));
  f.media->AddFile(me, f.Disk("src"), "e");
  TSearchRec rec;
  ASSERT_EQ(f.media->FileSystem()->FindFirst("e", faAnyFile, rec), 0);
  f.media->FileSystem()->FindClose(rec);
  const int64_t entrySeconds = (rec.FindData.ftLastWriteTime - 116444736000000000LL) / 10000000;
  struct Case {
    const char* name;
    TRestoreType type;
    int64_t diskTime;  // relative to the entry's time
    bool replaced;
  } cases[] = {
      {"never", TRestoreType::rtDoNotReplace, -1000, false},
      {"always", TRestoreType::rtAlwaysReplace, +1000, true},
      {"older disk file", TRestoreType::rtReplaceIfOlder, -10, true},
      {"newer disk file", TRestoreType::rtReplaceIfOlder, +10, false},
      {"same time after rounding", TRestoreType::rtReplaceIfOlder, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFileBytes(f.Disk("target"), "on disk");
    int64_t t = entrySeconds + c.diskTime;
    if (c.diskTime == 0) t = entrySeconds - entrySeconds % 2 + 1;  // same two-second step
    SetMTime(f.Disk("target"), t);
    f.media->RestoreType = c.type;
    f.media->ExtractFile(me, "e", f.Disk("target"));
    EXPECT_EQ(test::ReadFileBytes(f.Disk("target")), c.replaced ? "stored" : "on disk");
  }
  f.CloseAll(me);
}

TEST(Media, DamagedFileFailsCleanlyAndKeepsTheOldTarget) {
  MediaFixture f;
  test::WriteFileBytes(f.Disk("a"), RandomBytes(20000, 7));
  test::WriteFileBytes(f.Disk("b"), RandomBytes(20000, 8));
  ASSERT_TRUE(f.media->Open(me, TSFSCompressionLevel::zlibFastest, TMediaHandle::mhAppend));
  f.media->AddFile(me, f.Disk("a"), "a");
  f.media->AddFile(me, f.Disk("b"), "b");
  f.CloseAll(me);

  int32_t page = -1;
  {
    TSingleFileSystem fs(f.media->FileName, fmOpenRead, kDefaultMediaPassword, "", "", TSFSCompressionLevel::sfsNone);
    TDIRRecord rec = fs.DIR().ReadItem(fs.DIR().FindItem("a"));
    TIntegerArray pages;
    ASSERT_TRUE(fs.PageMaps().GetPageRange(rec, false, pages, 1, 2000));
    page = pages[0];
  }
  {
    std::fstream io(f.media->FileName, std::ios::in | std::ios::out | std::ios::binary);
    io.seekg(280 + int64_t(page) * 4096 + 200);
    char c = 0;
    io.read(&c, 1);
    c = static_cast<char>(c ^ 0x5A);
    io.seekp(280 + int64_t(page) * 4096 + 200);
    io.write(&c, 1);
  }
  test::WriteFileBytes(f.Disk("target"), "good old content");
  ASSERT_TRUE(f.media->Open(me, TSFSCompressionLevel::sfsNone, TMediaHandle::mhJustOpen));
  f.media->RestoreType = TRestoreType::rtAlwaysReplace;
  try {
    f.media->ExtractFile(me, "a", f.Disk("target"));
    ADD_FAILURE() << "damage went unnoticed";
  } catch (const std::runtime_error& e) {
    EXPECT_FALSE(std::string(e.what()).empty());
  }
  EXPECT_EQ(test::ReadFileBytes(f.Disk("target")), "good old content");
  std::vector<std::string> leftovers;
  for (auto& e : std::filesystem::directory_iterator(f.dir.path()))
    if (e.path().filename().string().rfind(".target", 0) == 0) leftovers.push_back(e.path());
  EXPECT_TRUE(leftovers.empty());
  f.media->ExtractFile(me, "b", f.Disk("b.out"));
  EXPECT_EQ(test::ReadFileBytes(f.Disk("b.out")), test::ReadFileBytes(f.Disk("b")));
  f.CloseAll(me);
}

// Restored files written on the writer's thread: failures come back from
// FinishExtracting, and a target still waiting to be written counts as present
// for the replace rule of the next file going there.
TEST(Media, BackgroundWritingReportsFailuresAtTheEnd) {
  MediaFixture f;
  const std::string a = RandomBytes(3 << 20, 21);
  const std::string b = RandomBytes(5000, 22);
  test::WriteFileBytes(f.Disk("a"), a);
  test::WriteFileBytes(f.Disk("b"), b);
  ASSERT_TRUE(f.media->Open(me, TSFSCompressionLevel::zlibFastest, TMediaHandle::mhAppend));
  f.media->AddFile(me, f.Disk("a"), "a");
  f.media->AddFile(me, f.Disk("b"), "b");

  f.media->BeginExtracting(me);
  f.media->RestoreType = TRestoreType::rtAlwaysReplace;
  f.media->ExtractFile(me, "a", f.Disk("a.out"));
  const std::string lost = f.Disk("no-such-folder/x");
  f.media->ExtractFile(me, "b", lost);  // fails on the writer's thread
  f.media->RestoreType = TRestoreType::rtDoNotReplace;
  f.media->ExtractFile(me, "b", f.Disk("a.out"));  // a.out is there by now: kept
  const std::vector<std::string> errors = f.media->FinishExtracting(me);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Cannot write " + lost + ": ", 0), 0u) << errors[0];
  EXPECT_EQ(test::ReadFileBytes(f.Disk("a.out")), a);
  EXPECT_TRUE(f.media->FinishExtracting(me).empty());
  // Without BeginExtracting the same failure is thrown at once.
  f.media->RestoreType = TRestoreType::rtAlwaysReplace;
  EXPECT_THROW(f.media->ExtractFile(me, "b", lost), std::runtime_error);
  f.CloseAll(me);
}

TEST(Media, SessionsAndFileCollection) {
  MediaFixture f;
  test::WriteFileBytes(f.Disk("x"), "12345");
  ASSERT_TRUE(f.media->Open(me, TSFSCompressionLevel::sfsNone, TMediaHandle::mhAppend));
  std::vector<std::string> sessions{"stale"};
  f.media->ListSessions(me, sessions);
  EXPECT_TRUE(sessions.empty());
  ASSERT_TRUE(f.media->ForceFolder(me, "{A}\\home\\u\\"));
  f.media->AddFile(me, f.Disk("x"), "{A}\\home\\u\\x");
  f.media->AddFile(me, f.Disk("x"), "{A}\\top");
  f.media->WriteStream(me, "{A}.session", "<Configuration/>");
  f.media->ListSessions(me, sessions);
  EXPECT_EQ(sessions, std::vector<std::string>{"{A}"});
  std::string doc;
  f.media->ReadStream(me, "{A}.session", doc);
  EXPECT_EQ(doc, "<Configuration/>");

  std::vector<std::string> files;
  int64_t total = 0;
  f.media->CollectFiles(me, files, "*.*", "{A}", total);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"{A}\\home\\u\\x", "{A}\\top"}));
  EXPECT_EQ(total, 10);
  files.clear();
  f.media->CollectFiles(me, files, "", "{A}\\top", total);
  EXPECT_EQ(files, std::vector<std::string>{"{A}\\top"});
  files.clear();
  f.media->CollectFiles(me, files, "", "{A}\\home", total);  // a folder with no mask adds nothing
  EXPECT_TRUE(files.empty());
  f.CloseAll(me);
}

}  // namespace
}  // namespace qb
