/*
 * Tests the file table format from writer to reader. A `TFileTableWriter` is built with a list of
 * holder names and takes records through `Add`. `Finish` returns all the bytes, unless `StreamTo`
 * handed them out in pieces, in which case it returns an empty string. `TFileTableReader` pulls
 * bytes from a callback and yields records through `Next`, then exposes the holder list it read.
 * The tests cover field round trips, streamed versus in-memory output, `PathLess` ordering, and
 * refusal of damaged or crafted tables with `EFileTableError`.
 */
#include "model/FileTable.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qb {
namespace {

// Sets only kind and path, so every other field keeps its default; several cases below rely on
// those defaults.
TFileRecord Record(TFileStat::TKind kind, std::string path) {
  TFileRecord r;
  r.Kind = kind;
  r.Path = std::move(path);
  return r;
}

// Reads all of `bytes` through a source that gives at most `step` bytes a call.
std::vector<TFileRecord> ReadAll(const std::string& bytes, std::vector<std::string>* holders = nullptr,
                                 size_t step = 7) {
  // With the default step of 7, most fields and headers are split across calls, so the reader must
  // resume mid-field.
  size_t at = 0;
  TFileTableReader reader([&](char* out, size_t n) {
    // Clamps to the caller's request, the step and what is left; once `at` reaches the end every
    // call returns 0.
    n = std::min({n, step, bytes.size() - at});
    std::copy_n(bytes.data() + at, n, out);
    at += n;
    return n;
  });
  std::vector<TFileRecord> records;
  TFileRecord r;
  while (reader.Next(r)) records.push_back(r);
  // Taken after the loop, because the holder list is known only once the table has been read.
  if (holders) *holders = reader.Holders();
  return records;
}

TEST(FileTable, RoundTripKeepsEveryFieldAndExactNameBytes) {
  // "{S2}" becomes holder 0; `HolderIndex("{S1}")` below appends it as 1, and asking again at the
  // check returns 1 without adding a duplicate.
  TFileTableWriter writer({"{S2}"});
  TFileRecord folder = Record(TFileStat::TKind::Folder, "/home/u");
  folder.Mode = 0700;
  // A negative time checks that signed values survive the encoding.
  folder.Modify = -1500000000;  // before 1970
  // The byte 0xE9 and the backslash must come back unchanged, with no character-set or escape
  // handling.
  TFileRecord file = Record(TFileStat::TKind::File, "/home/u/caf\xe9 \\x.txt");
  file.Mode = 04755;
  file.Uid = 1000;
  // These values need the full unsigned 32-bit range and, for `Size`, more than 32 bits.
  file.Gid = 4294967294u;
  file.Size = 5'000'000'000;
  file.Modify = 1'700'000'000'123'456'789;
  file.Access = 1;
  file.Change = 1'700'000'001'000'000'000;
  file.Holder = writer.HolderIndex("{S1}");
  file.Stored = "home\\u\\other";
  TFileRecord link = Record(TFileStat::TKind::Link, "/home/u/l");
  link.Target = "../../etc/x";
  TFileRecord packed = Record(TFileStat::TKind::File, "/home/u/m");
  packed.Size = 300;
  packed.Stored = ".pack\\0001";
  packed.PackOffset = 5'000'000'123;
  for (const auto& r : {folder, file, link, packed}) writer.Add(r);
  EXPECT_EQ(writer.HolderIndex("{S1}"), 1u);

  std::vector<std::string> holders;
  const auto records = ReadAll(writer.Finish(), &holders);
  EXPECT_EQ(holders, (std::vector<std::string>{"{S2}", "{S1}"}));
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].Mode, 0700u);
  EXPECT_EQ(records[0].Modify, -1500000000);
  const TFileRecord& f = records[1];
  EXPECT_EQ(f.Path, file.Path);
  EXPECT_EQ(std::tie(f.Mode, f.Uid, f.Gid, f.Size, f.Modify, f.Access, f.Change, f.Holder, f.Stored),
            std::tie(file.Mode, file.Uid, file.Gid, file.Size, file.Modify, file.Access, file.Change, file.Holder,
                     file.Stored));
  EXPECT_EQ(ContentEntry(f, holders), "{S1}\\home\\u\\other");
  // The record was given no pack offset, and reads back with -1.
  EXPECT_EQ(f.PackOffset, -1);
  EXPECT_EQ(records[2].Target, "../../etc/x");
  EXPECT_EQ(std::tie(records[3].Size, records[3].Stored, records[3].PackOffset),
            std::tie(packed.Size, packed.Stored, packed.PackOffset));
  EXPECT_EQ(ContentEntry(records[3], holders), "{S2}\\.pack\\0001");
  // Without `Stored`, the path gives the entry: the leading slash is dropped, slashes become
  // backslashes, and the default holder 0 supplies "{S2}".
  EXPECT_EQ(ContentEntry(Record(TFileStat::TKind::File, "/a/b"), holders), "{S2}\\a\\b");
}

// Streamed in pieces (a table bigger than one piece), the bytes are the ones a
// table built in memory has.
TEST(FileTable, StreamedTableEqualsTheOneBuiltInMemory) {
  TFileTableWriter inMemory({"{S}"});
  TFileTableWriter streamed({"{S}"});
  std::string pieces;
  int calls = 0;
  // Each piece lands here as it is produced; 60000 long records make the table exceed one piece.
  streamed.StreamTo([&](std::string_view bytes) {
    pieces.append(bytes);
    ++calls;
  });
  for (int i = 0; i < 60000; ++i) {
    TFileRecord r =
        Record(TFileStat::TKind::File, "/data/" + std::to_string(1000000 + i) + "/a rather long file name.txt");
    r.Modify = 1700000000000000000LL + i * 1000LL;
    r.Size = i;
    inMemory.Add(r);
    streamed.Add(r);
  }
  // Everything went to the callback, so nothing is left for `Finish` to return.
  EXPECT_EQ(streamed.Finish(), "");
  const std::string whole = inMemory.Finish();
  EXPECT_GT(calls, 2);
  EXPECT_EQ(pieces, whole);
  // A large step only speeds up the read; the record count proves the streamed table is complete.
  EXPECT_EQ(ReadAll(whole, nullptr, 1 << 20).size(), 60000u);
}

TEST(FileTable, OrderPutsAFoldersEntriesRightAfterIt) {
  std::vector<std::string> paths = {"/a-b", "/a/z", "/a", "/a.txt", "/a/b/c", "/b"};
  std::sort(paths.begin(), paths.end(), [](const auto& x, const auto& y) { return PathLess(x, y); });
  // Although '-' (0x2D) and '.' (0x2E) sort before '/' (0x2F) bytewise, "/a/b/c" and "/a/z" come
  // before "/a-b". The separator ranks lowest, so everything under "/a" follows it directly.
  EXPECT_EQ(paths, (std::vector<std::string>{"/a", "/a/b/c", "/a/z", "/a-b", "/a.txt", "/b"}));
}

// A damaged or crafted table is refused as a whole: a restore writes to its
// paths, so none may lead outside or through a link the restore made.
TEST(FileTable, DamagedOrCraftedTablesAreRefused) {
  auto table = [](std::vector<TFileRecord> records) {
    TFileTableWriter writer({"{S}"});
    for (const auto& r : records) writer.Add(r);
    return writer.Finish();
  };
  const std::string good = table({Record(TFileStat::TKind::File, "/a/x")});
  // The first record's tag byte follows the magic, the version and the holder list.
  auto withTag = [&](TFileStat::TKind kind, char tag) {
    std::string bytes = table({Record(kind, "/a")});
    // Offset 10 holds for this writer's single holder "{S}"; a different holder list would move
    // the tag byte.
    bytes[10] = tag;
    return bytes;
  };
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"parent part", table({Record(TFileStat::TKind::File, "/a/../etc/passwd")})},
      {"relative path", table({Record(TFileStat::TKind::File, "a/x")})},
      {"empty part", table({Record(TFileStat::TKind::File, "/a//x")})},
      {"NUL", table({Record(TFileStat::TKind::File, std::string("/a\0x", 4))})},
      {"out of order", table({Record(TFileStat::TKind::File, "/b"), Record(TFileStat::TKind::File, "/a")})},
      {"repeated", table({Record(TFileStat::TKind::File, "/a"), Record(TFileStat::TKind::File, "/a")})},
      {"below a link", table({Record(TFileStat::TKind::Link, "/l"), Record(TFileStat::TKind::File, "/l/passwd")})},
      {"truncated", good.substr(0, good.size() - 3)},
      {"no end", good.substr(0, good.size() - 2)},
      {"wrong count", good.substr(0, good.size() - 1) + "\x05"},
      {"not a table", "<?xml version=\"1.0\"?>"},
      {"packed folder", withTag(TFileStat::TKind::Folder, 2 | 4 | 8)},
      {"packed file without its pack", withTag(TFileStat::TKind::File, 1 | 8)},
      {"unknown tag bit", withTag(TFileStat::TKind::File, 1 | 16)},
      {"unknown holder",
       [&] {
         TFileRecord r = Record(TFileStat::TKind::File, "/a");
         // Only holder 0 exists, so index 3 points past the list.
         r.Holder = 3;
         return table({r});
       }()},
  };
  // Every case must fail the whole read, not just skip a record; `c.what` names the case that did
  // not throw.
  for (const auto& c : cases) EXPECT_THROW(ReadAll(c.bytes), EFileTableError) << c.what;
  // The intact table still reads, so each refusal above comes from its damage.
  EXPECT_EQ(ReadAll(good).size(), 1u);
}

}  // namespace
}  // namespace qb
