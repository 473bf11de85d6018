// The off-site copy over the local-folder store: what a run sends, what a fetch
// brings back, and what a stopped transfer leaves. The protocol stores keep the
// same contract (RemoteStoreContract) and are run end to end in the CLI tests.

#include "engine/net/OffsiteCopy.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "support/TempDir.h"

namespace qb::test {
namespace {

namespace fs = std::filesystem;

std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

std::set<std::string> FilesBelow(const fs::path& dir) {
  std::set<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) out.insert(fs::relative(entry.path(), dir).string());
  return out;
}

class OffsiteCopy : public ::testing::Test {
 protected:
  OffsiteCopy() {
    fs::create_directories(m_dir / "remote");
    m_settings.Url = "file://" + (m_dir / "remote").string();
    m_media = m_dir / "my backup.qvd";
    m_state = m_dir / "data" / "offsite" / "job.state";
  }

  TOffsiteResult Send(const TOffsiteProgress& progress = {}) {
    TRemoteIo io;
    io.Cancel = &m_cancel;
    std::string error;
    auto store = OpenRemoteStore(m_settings, io, error);
    EXPECT_TRUE(store) << error;
    return SendOffsiteCopy(*store, io, m_media, m_state, progress);
  }

  TOffsiteResult Fetch(const fs::path& target, bool replace = false, const TOffsiteProgress& progress = {}) {
    TRemoteIo io;
    io.Cancel = &m_cancel;
    std::string error;
    auto store = OpenRemoteStore(m_settings, io, error);
    EXPECT_TRUE(store) << error;
    return FetchOffsiteCopy(*store, io, m_media.filename().string(), target, replace, progress);
  }

  fs::path Folder() const { return m_dir / "remote" / OffsiteFolderName(m_media.filename().string()); }

  TempDir m_dir;
  TRemoteSettings m_settings;
  fs::path m_media, m_state;
  std::atomic<bool> m_cancel{false};
};

TEST_F(OffsiteCopy, SendsOnlyChangedPiecesAndFetchesTheSameBytes) {
  const uint64_t mib = kOffsiteChunkSize;
  std::string media = RandomBytes(8 * mib + 1234, 1);
  WriteFileBytes(m_media, media);
  TOffsiteResult first = Send();
  ASSERT_TRUE(first.Ok) << first.Reason;
  EXPECT_EQ(first.ChunksMoved, 9u);
  EXPECT_GE(first.BytesSent, media.size());

  // A run changes a page in the middle and appends: that piece and the grown tail.
  media.replace(3 * mib + 100, 4096, RandomBytes(4096, 2));
  media += RandomBytes(mib / 2, 3);
  WriteFileBytes(m_media, media);
  TOffsiteResult second = Send();
  ASSERT_TRUE(second.Ok) << second.Reason;
  EXPECT_EQ(second.ChunksMoved, 2u);
  EXPECT_LT(second.BytesSent, 2 * mib + 64 * 1024) << "the pieces and the manifest, nothing more";
  // What the old copy alone used is gone; the folder holds the manifest and the new pieces.
  EXPECT_EQ(FilesBelow(Folder()).size(), 1 + second.Chunks);

  TOffsiteResult same = Send();
  ASSERT_TRUE(same.Ok) << same.Reason;
  EXPECT_TRUE(same.UpToDate);
  EXPECT_EQ(same.BytesSent, 0u);

  const fs::path back = m_dir / "restored" / "back.qvd";
  fs::create_directories(back.parent_path());
  TOffsiteResult fetched = Fetch(back);
  ASSERT_TRUE(fetched.Ok) << fetched.Reason;
  EXPECT_TRUE(ReadFileBytes(back) == media);
  EXPECT_FALSE(fs::exists(back.string() + ".part"));
  // An existing file is replaced only when asked.
  EXPECT_FALSE(Fetch(back).Ok);
  EXPECT_TRUE(Fetch(back, true).Ok);
}

TEST_F(OffsiteCopy, AStoppedSendLeavesTheEarlierCopyAndTheNextSendGoesOn) {
  const std::string v1 = RandomBytes(4 * kOffsiteChunkSize, 4);
  WriteFileBytes(m_media, v1);
  ASSERT_TRUE(Send().Ok);
  const std::string v2 = RandomBytes(6 * kOffsiteChunkSize, 5);
  WriteFileBytes(m_media, v2);
  // Stopped after three of the six new pieces.
  TOffsiteResult stopped = Send([&](uint64_t done, uint64_t) {
    if (done >= 3 * kOffsiteChunkSize) m_cancel = true;
  });
  m_cancel = false;
  ASSERT_FALSE(stopped.Ok);
  EXPECT_NE(stopped.Reason.find("aborted"), std::string::npos) << stopped.Reason;
  const fs::path back = m_dir / "back.qvd";
  ASSERT_TRUE(Fetch(back).Ok);
  EXPECT_TRUE(ReadFileBytes(back) == v1) << "the earlier copy is whole";

  TOffsiteResult resumed = Send();
  ASSERT_TRUE(resumed.Ok) << resumed.Reason;
  EXPECT_EQ(resumed.ChunksMoved, 3u) << "the pieces that arrived are not sent again";
  ASSERT_TRUE(Fetch(back, true).Ok);
  EXPECT_TRUE(ReadFileBytes(back) == v2);
  EXPECT_EQ(FilesBelow(Folder()).size(), 1 + resumed.Chunks) << "no piece of the stopped run is left over";
}

TEST_F(OffsiteCopy, AStoppedFetchKeepsItsPiecesAndNoHalfFileTakesTheName) {
  const std::string media = RandomBytes(5 * kOffsiteChunkSize + 7, 6);
  WriteFileBytes(m_media, media);
  ASSERT_TRUE(Send().Ok);
  const fs::path back = m_dir / "back.qvd";
  // Stopped after two of the six pieces (progress comes once per piece).
  int pieces = 0;
  TOffsiteResult stopped = Fetch(back, false, [&](uint64_t, uint64_t) {
    if (++pieces == 2) m_cancel = true;
  });
  m_cancel = false;
  ASSERT_FALSE(stopped.Ok);
  EXPECT_FALSE(fs::exists(back));
  TOffsiteResult resumed = Fetch(back);
  ASSERT_TRUE(resumed.Ok) << resumed.Reason;
  EXPECT_EQ(resumed.ChunksMoved, 4u);
  EXPECT_TRUE(ReadFileBytes(back) == media);
}

TEST_F(OffsiteCopy, DamageInTheStoreIsRefusedByName) {
  WriteFileBytes(m_media, RandomBytes(3 * kOffsiteChunkSize, 7));
  ASSERT_TRUE(Send().Ok);
  const fs::path manifest = Folder() / "manifest";
  const std::string good = ReadFileBytes(manifest);
  const fs::path back = m_dir / "back.qvd";

  struct TCase {
    const char* What;
    std::function<void()> Damage;
    const char* Says;
  };
  const fs::path piece = *fs::directory_iterator(Folder() / "chunks");
  const std::string pieceBytes = ReadFileBytes(piece);
  const TCase cases[] = {
      {"a manifest cut short", [&] { WriteFileBytes(manifest, good.substr(0, good.size() / 2)); }, "manifest"},
      {"a manifest changed",
       [&] {
         std::string changed = good;
         changed[40] ^= 1;
         WriteFileBytes(manifest, changed);
       },
       "manifest"},
      {"a piece changed",
       [&] {
         WriteFileBytes(manifest, good);
         std::string bad = pieceBytes;
         bad[100] ^= 1;
         WriteFileBytes(piece, bad);
       },
       "damaged"},
      {"a piece gone", [&] { fs::remove(piece); }, "does not exist"},
  };
  for (const TCase& c : cases) {
    c.Damage();
    TOffsiteResult fetched = Fetch(back);
    EXPECT_FALSE(fetched.Ok) << c.What;
    EXPECT_NE(fetched.Reason.find(c.Says), std::string::npos) << c.What << ": " << fetched.Reason;
    EXPECT_FALSE(fs::exists(back)) << c.What;
  }
}

TEST_F(OffsiteCopy, AFolderHoldingAnotherMediaFilesCopyIsLeftAlone) {
  WriteFileBytes(m_media, RandomBytes(1000, 8));
  ASSERT_TRUE(Send().Ok);
  // "my_backup.qvd" maps to the same folder as "my backup.qvd".
  const fs::path other = m_dir / "my_backup.qvd";
  WriteFileBytes(other, RandomBytes(2000, 9));
  TRemoteIo io;
  std::string error;
  auto store = OpenRemoteStore(m_settings, io, error);
  ASSERT_TRUE(store);
  TOffsiteResult result = SendOffsiteCopy(*store, io, other, m_dir / "other.state");
  EXPECT_FALSE(result.Ok);
  EXPECT_NE(result.Reason.find("another media file"), std::string::npos) << result.Reason;
  const fs::path back = m_dir / "back.qvd";
  ASSERT_TRUE(Fetch(back).Ok);
  EXPECT_EQ(fs::file_size(back), 1000u);
}

}  // namespace
}  // namespace qb::test
