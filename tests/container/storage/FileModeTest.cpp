// Permission bits of the files a container makes for a media file: the media file
// and its parts, the "-new" chain of a replacement and the rollback journal.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "container/PageFileManager.h"
#include "support/FileModes.h"
#include "support/TempDir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::ModeOf;
using test::ScopedUmask;

constexpr int64_t kPartSize = 10000;  // two 4096-byte pages and a part header per part

std::unique_ptr<TPageFileManager> Create(const std::string& name) {
  return std::make_unique<TPageFileManager>(name, kModeCreate, "", "", "", false, 4096, 8, kPartSize);
}

std::unique_ptr<TPageFileManager> Open(const std::string& name) {
  return std::make_unique<TPageFileManager>(name, fmOpenReadWrite, "", "", "", false, 4096, 8, -1);
}

// Adds `count` pages filled with `fill` at the end (new parts as needed).
void Append(TPageFileManager& pf, int count, uint8_t fill) {
  const int32_t first = pf.Header.PageCount;
  ASSERT_TRUE(pf.AddPages(count));
  TPageRecord page;
  pf.InitPageRecord(page);
  for (int32_t p = first; p < first + count; ++p) {
    page.Data.assign(page.Data.size(), fill);
    page.Header.CipherType = 0;
    ASSERT_TRUE(pf.WritePage(page, p));
  }
}

// Rewrites page 1, which the journal must save first.
void RewriteFirstPage(TPageFileManager& pf) {
  TPageRecord page;
  pf.InitPageRecord(page);
  page.Data.assign(page.Data.size(), 0x5A);
  page.Header.CipherType = 0;
  ASSERT_TRUE(pf.WritePage(page, 1));
}

std::string Part(const std::string& media, int k) { return media + std::to_string(k); }

TEST(FileModes, FilesMadeForAMediaAreOwnerOnlyWhateverTheUmask) {
  for (const mode_t mask : {0000, 0022, 0077}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    const ScopedUmask umask(mask);
    test::TempDir dir;
    const std::string media = (dir / "m.qvd").string();
    {
      auto pf = Create(media);
      // Made under the temporary name, with its creation journal beside it.
      EXPECT_EQ(ModeOf(media + "-new"), 0600u);
      EXPECT_EQ(ModeOf(media + "-journal"), 0600u);
      Append(*pf, 9, 1);
      pf->Commit();
    }
    ASSERT_TRUE(fs::exists(Part(media, 3)));
    EXPECT_EQ(ModeOf(media), 0600u);
    for (int k = 1; fs::exists(Part(media, k)); ++k) EXPECT_EQ(ModeOf(Part(media, k)), 0600u) << k;

    auto pf = Open(media);
    RewriteFirstPage(*pf);
    pf->Commit();  // no journal before the first change; this one ends it
    pf.reset();
    pf = Open(media);
    RewriteFirstPage(*pf);
    Append(*pf, 4, 2);  // and new parts within the transaction
    ASSERT_TRUE(fs::exists(media + "-journal"));
    EXPECT_EQ(ModeOf(media + "-journal"), 0600u);
    pf->Commit();
    EXPECT_FALSE(fs::exists(media + "-journal"));
    for (int k = 1; fs::exists(Part(media, k)); ++k) EXPECT_EQ(ModeOf(Part(media, k)), 0600u) << k;
  }
}

// The user may widen a media file (to share it with a group, say). Writing to it
// keeps its mode; the parts a run adds and a container that replaces it get the
// same bits, so that those who could read it still can. The journal holds pages
// being replaced and stays owner-only. A narrower mode is never copied.
TEST(FileModes, AMediaTheUserWidenedKeepsItsModeAndPassesItOn) {
  const ScopedUmask umask(0022);
  const struct {
    mode_t media;
    mode_t made;  // of added parts and of a replacing container
  } cases[] = {
      {0600, 0600}, {0644, 0644}, {0640, 0640}, {0660, 0660},  // more than the umask would let through
      {0400, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("media mode " + std::to_string(c.media));
    test::TempDir dir;
    const std::string media = (dir / "m.qvd").string();
    {
      auto pf = Create(media);
      Append(*pf, 1, 1);
      pf->Commit();
    }
    ASSERT_FALSE(fs::exists(Part(media, 1)));
    ASSERT_EQ(::chmod(media.c_str(), c.media), 0);
    if (c.media & 0200) {
      auto pf = Open(media);
      RewriteFirstPage(*pf);
      Append(*pf, 8, 2);
      EXPECT_EQ(ModeOf(media + "-journal"), 0600u);
      pf->Commit();
      EXPECT_EQ(ModeOf(media), c.media);
      ASSERT_TRUE(fs::exists(Part(media, 2)));
      for (int k = 1; fs::exists(Part(media, k)); ++k) EXPECT_EQ(ModeOf(Part(media, k)), c.made) << k;
    }

    struct stat old {};
    ASSERT_EQ(::stat(media.c_str(), &old), 0);
    {
      auto pf = Create(media);
      EXPECT_EQ(ModeOf(media + "-new"), c.made);
      EXPECT_EQ(ModeOf(media + "-journal"), 0600u);
      Append(*pf, 5, 3);
      pf->Commit();
    }
    struct stat now {};
    ASSERT_EQ(::stat(media.c_str(), &now), 0);
    EXPECT_NE(now.st_ino, old.st_ino) << "not replaced";
    EXPECT_EQ(ModeOf(media), c.made);
    for (int k = 1; fs::exists(Part(media, k)); ++k) EXPECT_EQ(ModeOf(Part(media, k)), c.made) << k;
  }
}

}  // namespace
}  // namespace qb
