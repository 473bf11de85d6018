// Media files written by an independent implementation: headers, bitmaps, page
// maps and page ciphers must read exactly as they were written.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "StorageTestSupport.h"
#include "container/DirectoryRecord.h"
#include "container/FreeSpaceManager.h"
#include "container/PageFileManager.h"
#include "container/UserFilePageMapManager.h"
#include "container/crypto/PasswordRecord.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

// Each media file here has a `.json` sidecar beside it giving its expected header fields.
const fs::path kMedia = fs::path(QB_SHARED_FIXTURES) / "media";
// The fixed media password the backup engine uses for its containers.
const char kMediaPassword[] = "5E8C659EE1E7642F57E490C36EC8B502";

// An empty password marks an unencrypted media. A `pageCount` of 0 skips the fixed page-count
// check, and `parts` is compared with the file's part count.
struct Expect {
  const char* file;
  const char* password;
  int64_t pageCount;
  int64_t logicalSize;
  int32_t dirItems;
  int64_t prefix;
  size_t parts;
};

// The order of entries matters: later tests open entries 3 and 4 by index.
const Expect kFixtures[] = {
    {"d1_plain_tree.qvd", "", 81, 331776, 9, 0, 1},
    {"d2_media_one_session.qvd", kMediaPassword, 0, 0, 0, 0, 1},
    {"d3_bzip_multipart.qvd", "", 65, 266240, 3, 0, 3},
    {"d4_prefix_file_password.qvd", "", 17, 69632, 2, 500, 1},
    {"d5_encrypted_two_maps.qvd", "Orchid-77", 1033, 4231168, 3, 0, 1},
};

// The number after "key": in a sidecar (enough for the flat numeric fields).
int64_t SidecarNumber(const std::string& json, const std::string& key) {
  std::smatch m;
  // Takes the first `"key":` followed by an optional minus sign and digits, so `"page_count": 81`
  // gives 81. A missing key gives -1.
  if (!std::regex_search(json, m, std::regex("\"" + key + "\":\\s*(-?[0-9]+)"))) return -1;
  return std::stoll(m[1]);
}

// A missing sidecar reads as an empty string, so every lookup in it returns -1 and the comparisons
// fail.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Opens a media read-only with sharing allowed. The free-space manager is built on the page file,
// and the page-map manager on both.
struct Opened {
  std::unique_ptr<TPageFileManager> pf;
  std::unique_ptr<TFreeSpaceManager> fsm;
  std::unique_ptr<TUserFilePageMapManager> maps;
  explicit Opened(const Expect& e) {
    pf = std::make_unique<TPageFileManager>((kMedia / e.file).string(), fmOpenRead | fmShareDenyNone, e.password, "",
                                            "", false, 4096, 8, -1);
    fsm = std::make_unique<TFreeSpaceManager>(*pf);
    maps = std::make_unique<TUserFilePageMapManager>(*pf, *fsm);
  }
  // Tears down in reverse order of dependency, so nothing outlives the page file it refers to.
  ~Opened() {
    maps.reset();
    fsm.reset();
    pf.reset();
  }
  // Every directory record, read through the directory page chain.
  std::vector<TDIRRecord> Records() {
    std::vector<TDIRRecord> out;
    TPageRecord page;
    pf->InitPageRecord(page);
    // Follows `NextPageNo` for `DIRPageCount` pages, starting at `FirstDIRPageNo`. Each page holds
    // up to 7 records of 512 bytes (3584 bytes read), and reading stops at `DIRItemCount`: 9 items
    // take 7 from the first page and 2 from the second.
    int32_t no = pf->Header.FirstDIRPageNo;
    for (int32_t i = 0; i < pf->Header.DIRPageCount; ++i) {
      EXPECT_TRUE(pf->ReadPage(page, no, false, {}, 3584)) << no;
      for (int k = 0; k < 7 && static_cast<int32_t>(out.size()) < pf->Header.DIRItemCount; ++k)
        out.push_back(DecodeDirRecord(std::span<const uint8_t, kDirRecordSize>(page.Data.data() + 512 * k, 512)));
      no = page.Header.NextPageNo;
    }
    return out;
  }
  // A file's stored bytes, through its page map, deciphered with `key` (or the
  // container key).
  std::vector<uint8_t> Content(TDIRRecord rec, const std::string& key = {}) {
    std::vector<uint8_t> out;
    // A record with no map page has no stored content.
    if (rec.FirstMapPageNo == -1) return out;
    TIntegerArray* m;
    TIntegerArray* d;
    // `d` lists the file's data pages in order, and `m` lists its map pages.
    maps->GetMaps(rec, m, d);
    TPageRecord page;
    pf->InitPageRecord(page);
    for (int32_t p : d->Values()) {
      // Whole pages are appended, then the result is cut to `rec.Size`, which drops the padding of
      // the last page.
      EXPECT_TRUE(pf->ReadPage(page, p, false, key)) << p;
      EXPECT_EQ(page.Header.PageType, ptData);
      out.insert(out.end(), page.Data.begin(), page.Data.end());
    }
    out.resize(static_cast<size_t>(rec.Size));
    return out;
  }
};

TEST(MediaFixtures, HeadersBitmapsAndCountsAgree) {
  for (const Expect& e : kFixtures) {
    SCOPED_TRACE(e.file);
    const std::string json = Slurp(kMedia / (std::string(e.file) + ".json"));
    Opened c(e);
    const TContainerHeader& h = c.pf->Header;
    EXPECT_EQ(h.PageSize, SidecarNumber(json, "page_size"));
    EXPECT_EQ(h.ExtentPageCount, SidecarNumber(json, "extent_pages"));
    EXPECT_EQ(h.PageCount, SidecarNumber(json, "page_count"));
    EXPECT_EQ(h.DIRItemCount, SidecarNumber(json, "dir_item_count"));
    EXPECT_EQ(h.DefaultCompressionLevel, SidecarNumber(json, "default_level"));
    EXPECT_EQ(c.pf->File().Size(), SidecarNumber(json, "logical_size"));
    EXPECT_EQ(c.pf->File().Prefix(), SidecarNumber(json, "prefix_bytes"));
    EXPECT_EQ(c.pf->File().PartCount(), e.parts);
    if (e.pageCount) EXPECT_EQ(h.PageCount, e.pageCount);

    // The encrypted flag has to agree with whether the fixture gives a password.
    EXPECT_EQ(h.Encrypted != 0, *e.password != 0);
    if (h.Encrypted) {
      std::string key;
      EXPECT_TRUE(VerifyPassword(h.PasswordRecord, e.password, key));
      EXPECT_FALSE(VerifyPassword(h.PasswordRecord, "wrong", key));
    }
    // Bitmaps: the counters are the bits, and every page a directory or a file
    // uses is marked used.
    const int32_t extents = (h.PageCount - 1) / h.ExtentPageCount;
    EXPECT_EQ(c.fsm->ExtentCount(), extents);
    int32_t free = 0, mixed = 0;
    // The GAM and SGAM bits summed over all extents must equal the manager's free and mixed
    // counters.
    for (int32_t x = 0; x < extents; ++x) {
      free += c.fsm->GAMBit(x);
      mixed += c.fsm->SGAMBit(x);
    }
    EXPECT_EQ(c.fsm->FreeExtentCount(), free);
    EXPECT_EQ(c.fsm->MixedExtentCount(), mixed);
    EXPECT_LT(c.fsm->LastUsedPage(), h.PageCount);
    // Pages 1 to 3 and the first directory page must all be marked in use.
    for (int32_t p : {1, 2, 3, h.FirstDIRPageNo}) EXPECT_FALSE(c.fsm->IsPageFree(p)) << p;
    const auto records = c.Records();
    EXPECT_EQ(static_cast<int32_t>(records.size()), h.DIRItemCount);
    for (TDIRRecord rec : records) {
      // Deleted records and records without a map are skipped.
      if (rec.Deleted || rec.FirstMapPageNo == -1) continue;
      TIntegerArray* m;
      TIntegerArray* d;
      c.maps->GetMaps(rec, m, d);
      // The number of data pages must match what the file size needs, and every map and data page
      // must be marked used.
      EXPECT_EQ(d->Count(), c.maps->PagesForSize(rec.Size)) << rec.FileName;
      for (int32_t p : m->Values()) EXPECT_FALSE(c.fsm->IsPageFree(p)) << rec.FileName;
      for (int32_t p : d->Values()) EXPECT_FALSE(c.fsm->IsPageFree(p)) << rec.FileName;
    }
  }
}

// Returns the first live record with exactly this name, or null. The pointer points into `recs`
// and stays valid only while that vector does.
const TDIRRecord* Named(const std::vector<TDIRRecord>& recs, const std::string& name) {
  for (const auto& r : recs)
    if (r.FileName == name && !r.Deleted) return &r;
  return nullptr;
}

TEST(MediaFixtures, EncipheredRawFileWithTwoMapPages) {
  // Entry 4 is the encrypted media, whose raw file needs two map pages.
  Opened c(kFixtures[4]);
  const auto recs = c.Records();
  const TDIRRecord* raw = Named(recs, "disk.raw");
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->Size, 4130023);
  TDIRRecord rec = *raw;
  TIntegerArray* m;
  TIntegerArray* d;
  c.maps->GetMaps(rec, m, d);
  EXPECT_EQ(m->Count(), 2);
  EXPECT_EQ(d->Count(), 1017);
  // Read with the container key, hashed, and compared against the known digest.
  EXPECT_EQ(test::Sha256Hex(c.Content(rec)), "9d35a224a7fe88d9c93333ca9270d562fc6c7310735d0578c535323dfbaffb89");
  // The compressed file starts with its stream signature once deciphered.
  const TDIRRecord* index = Named(recs, "index.txt");
  ASSERT_NE(index, nullptr);
  const auto stream = c.Content(*index);
  ASSERT_GE(stream.size(), 4u);
  // Only a correctly deciphered file starts with its compressor's four-byte signature.
  EXPECT_EQ(std::string(stream.begin(), stream.begin() + 4), "AACS");
}

TEST(MediaFixtures, FileWithItsOwnPasswordBehindAPrefix) {
  // Entry 3 has no container password, but `private.bin` carries its own password record. The key
  // from `VerifyPassword` deciphers that file's pages in place of the container key.
  Opened c(kFixtures[3]);
  const auto recs = c.Records();
  const TDIRRecord* priv = Named(recs, "private.bin");
  ASSERT_NE(priv, nullptr);
  ASSERT_EQ(priv->Encrypted, 1);
  std::string key;
  ASSERT_TRUE(VerifyPassword(priv->PasswordRecord, "open sesame", key));
  EXPECT_EQ(test::Sha256Hex(c.Content(*priv, key)), "52891a1f5043810ff4c6f367687e0a9ae502136ec74a1c0cd0549b31497c3e2b");
}

}  // namespace
}  // namespace qb
