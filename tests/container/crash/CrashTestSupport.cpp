/*
 * Reads a whole container into a TMediaState and judges crash images against an expected Before
 * and After. ReadMediaState walks the folder tree, then reads every file, and DescribeDifference
 * or plain equality compares the results. CheckCrashImage gives each stage its own
 * TMemoryStorageEnv copy of the image, so what one open changes stays in that copy. The stages run
 * in order: a read-only open, a read-write open that recovers, a read-only open of what the writer
 * left, and a standalone RollBackMediaJournal when leftovers were present. Every disagreement
 * becomes a line of text in the verdict. The content generators and ImageHash serve the tests that
 * produce those images.
 */
#include "CrashTestSupport.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <random>
#include <string_view>

#include "container/ContainerCheck.h"
#include "container/MediaJournal.h"
#include "container/SFSFileStream.h"

namespace qb::test {

namespace {

// Names come out in the set's sorted order, comma-separated inside braces, and an empty set gives
// "{}".
std::string Join(const std::set<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return "{" + out + "}";
}

// Collects names dropped from `was`, names added in `now`, and names in both whose file values
// compare unequal. Going through a set keeps the result sorted and free of duplicates.
std::string ChangedFiles(const TDiskImage& was, const TDiskImage& now) {
  std::set<std::string> changed;
  for (const auto& [name, file] : was) {
    auto it = now.find(name);
    if (it == now.end() || it->second != file) changed.insert(name);
  }
  for (const auto& [name, file] : now)
    if (!was.count(name)) changed.insert(name);
  return Join(changed);
}

// What one open of a copy of the image saw.
struct TOpenResult {
  // True only when opening, reading the state and checking all finished without an exception, and
  // callers compare the state only then.
  bool opened = false;
  TMediaState state;
  std::vector<std::string> problems;
};

// The label starts every message, so the problems of each stage can be told apart. Any exception
// from opening, reading or checking becomes one problem and leaves `opened` false.
TOpenResult OpenAndRead(TMemoryStorageEnv& env, const TCrashExpectation& expect, uint32_t mode,
                        const std::string& label) {
  TOpenResult r;
  try {
    TSingleFileSystem fs(expect.Media, mode, expect.Password, "", "", TSFSCompressionLevel::zlibNormal, -1, &env);
    r.state = ReadMediaState(fs);
    const TCheckReport report = CheckContainer(fs, "");
    // At most the first three check problems of each open are kept, which keeps a verdict short
    // when one fault produces many.
    for (size_t i = 0; i < report.Problems.size() && i < 3; ++i)
      r.problems.push_back(label + ": check: " + report.Problems[i]);
    r.opened = true;
  } catch (const std::exception& e) {
    r.problems.push_back(label + ": " + e.what());
  }
  return r;
}

// Before is tried first, so when Before and After are equal the answer is always Before.
// CheckCrashImage settles that case with the writer's file set.
TSeen Match(const TMediaState& state, const TCrashExpectation& expect) {
  if (state == expect.Before) return TSeen::Before;
  if (state == expect.After) return TSeen::After;
  return TSeen::Neither;
}

std::string Mismatch(const std::string& label, const TMediaState& state, const TCrashExpectation& expect) {
  return label + " sees neither state.\n  against before:\n" + DescribeDifference(state, expect.Before) +
         "  against after:\n" + DescribeDifference(state, expect.After);
}

}  // namespace

// Deterministic for a seed: words drawn by mt19937, and after about one word in nine a random
// byte, so the text compresses but is not pure ASCII. The loop overshoots by at most one word plus
// one byte, which the extra 16 reserved bytes cover. The resize then cuts the result to exactly
// `size`, and size 0 gives an empty result.
TFileBytes TextContent(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"backup ", "session ", "folder\n", "media ", "2024 ", "restore ",
                                       "page ",   "\t",       "journal ", "quill ", "bay\n", "0x7f "};
  std::mt19937 rng(seed);
  TFileBytes out;
  out.reserve(size + 16);
  while (out.size() < size) {
    const char* w = kWords[rng() % std::size(kWords)];
    out.insert(out.end(), w, w + std::strlen(w));
    if (rng() % 9 == 0) out.push_back(static_cast<uint8_t>(rng()));
  }
  out.resize(size);
  return out;
}

// One generator draw per byte, keeping its low eight bits, so the content is reproducible from the
// seed but does not compress.
TFileBytes NoiseContent(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  TFileBytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// The first nonzero byte falls somewhere in the first 5000 bytes, and each next one comes 3000 to
// 11999 bytes later. Or-ing with 1 keeps each placed byte nonzero. Example: size 10000, first at
// 1200, gap 4000 gives bytes at 1200 and 5200, plus one more only if the next gap is under 4800.
TFileBytes SparseContent(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  TFileBytes out(size, 0);
  for (size_t at = rng() % 5000; at < size; at += 3000 + rng() % 9000) out[at] = static_cast<uint8_t>(rng() | 1);
  return out;
}

namespace {

// Records each entry as folder + "\" + name, so the root "" yields "\a" and then "\a\b".
// Subfolders are entered only after FindClose, so only one search is open at a time. Bytes stay
// empty here and are filled later by ReadMediaState.
void Walk(TSingleFileSystem& fs, const std::string& folder, TMediaState& out) {
  TSearchRec rec;
  std::vector<std::string> subfolders;
  // FindFirst and FindNext return 0 while there is an entry, and any other value ends the listing.
  for (int32_t r = fs.FindFirst(folder + "\\*", faAnyFile, rec); r == 0; r = fs.FindNext(rec)) {
    const std::string path = folder + "\\" + rec.Name;
    TEntryState& entry = out[path];
    entry.Attr = rec.Attr;
    entry.WriteTime = rec.FindData.ftLastWriteTime;
    if (rec.Attr & faDirectory) subfolders.push_back(path);
  }
  fs.FindClose(rec);
  for (const std::string& sub : subfolders) Walk(fs, sub, out);
}

}  // namespace

// Lists the whole tree before reading any file, then reads each non-folder in 40960-byte chunks
// until Read returns zero or less.
TMediaState ReadMediaState(TSingleFileSystem& fileSystem) {
  TMediaState state;
  Walk(fileSystem, "", state);
  std::vector<uint8_t> chunk(40960);
  for (auto& [path, entry] : state) {
    if (entry.Attr & faDirectory) continue;
    TSFSFileStream s(&fileSystem, path, fmOpenRead, "");
    for (int32_t n; (n = s.Read(chunk.data(), static_cast<int32_t>(chunk.size()))) > 0;)
      entry.Bytes.insert(entry.Bytes.end(), chunk.begin(), chunk.begin() + n);
    // A file that reads back shorter or longer than the size the stream reports throws, so a
    // truncated file cannot pass as matching.
    if (static_cast<int64_t>(entry.Bytes.size()) != s.GetSize())
      throw std::runtime_error("short read of " + path + ": " + std::to_string(entry.Bytes.size()) + " of " +
                               std::to_string(s.GetSize()) + " bytes");
  }
  return state;
}

// For each expected path only the first difference counts, in the order missing, attributes, write
// time, content; paths only in `seen` are reported as unexpected. The lambda counts every line but
// prints only four, so seven differences give four lines and "... 3 more". Equal states give an
// empty string.
std::string DescribeDifference(const TMediaState& seen, const TMediaState& expected) {
  std::string out;
  int lines = 0;
  auto line = [&](const std::string& text) {
    if (lines++ < 4) out += "    " + text + "\n";
  };
  for (const auto& [path, entry] : expected) {
    auto it = seen.find(path);
    if (it == seen.end()) {
      line("missing " + path);
    } else if (it->second.Attr != entry.Attr) {
      line("attributes of " + path);
    } else if (it->second.WriteTime != entry.WriteTime) {
      line("write time of " + path);
    } else if (it->second.Bytes != entry.Bytes) {
      const auto& a = it->second.Bytes;
      const auto& b = entry.Bytes;
      // The offset where the two contents first differ, within their common length. When one
      // content is a prefix of the other it equals the shorter size: 100 bytes against 120 that
      // agree for 100 gives 100.
      const size_t at = std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).first - a.begin();
      line("content of " + path + " (" + std::to_string(a.size()) + " bytes, expected " + std::to_string(b.size()) +
           ", first difference at " + std::to_string(at) + ")");
    }
  }
  for (const auto& [path, entry] : seen)
    if (!expected.count(path)) line("unexpected " + path);
  if (lines > 4) out += "    ... " + std::to_string(lines - 4) + " more\n";
  return out;
}

// A 100000-byte file goes as writes of 40960, 40960 and 18080 bytes, and empty bytes create the
// file with no write at all. Any short write throws before Flush is reached.
void WriteContainerFile(TSingleFileSystem& fileSystem, const std::string& path, const TFileBytes& bytes,
                        TSFSCompressionLevel level) {
  TSFSFileStream s(&fileSystem, path, kModeCreate, "", "", "", level);
  constexpr size_t kChunk = 40960;
  for (size_t at = 0; at < bytes.size(); at += kChunk) {
    const int32_t n = static_cast<int32_t>(std::min(kChunk, bytes.size() - at));
    if (s.Write(bytes.data() + at, n) != n) throw std::runtime_error("short write of " + path);
  }
  s.Flush();
}

// The trailing "?" covers values outside the three enumerators.
const char* SeenName(TSeen seen) {
  switch (seen) {
    case TSeen::Before: return "before";
    case TSeen::After: return "after";
    case TSeen::Neither: return "neither";
  }
  return "?";
}

TImageVerdict CheckCrashImage(const TDiskImage& image, const TCrashExpectation& expect) {
  TImageVerdict v;
  auto& problems = v.Problems;
  const std::string journal = MediaJournalName(expect.Media);
  const std::string fresh = MediaNewName(expect.Media);
  // Also decides whether the standalone rollback stage runs at the end.
  v.HadLeftovers = image.count(journal) != 0 || image.count(fresh) != 0;

  // A reader first: it must see one of the two states and leave every byte alone.
  TMemoryStorageEnv env(image);
  const TOpenResult reader = OpenAndRead(env, expect, fmOpenRead | fmShareDenyNone, "read-only open");
  problems.insert(problems.end(), reader.problems.begin(), reader.problems.end());
  // Comparing the whole file maps catches any create, delete, rename or byte change the reader
  // made.
  if (env.Files() != image) problems.push_back("read-only open changed files " + ChangedFiles(image, env.Files()));
  // Misuse lists creates and writes that were tried through a read-only file.
  for (const std::string& m : env.Misuse()) problems.push_back("read-only open: " + m);
  // If the reader failed to open, Seen stays Neither and the writer's result decides it below.
  if (reader.opened) {
    v.Seen = Match(reader.state, expect);
    if (v.Seen == TSeen::Neither) problems.push_back(Mismatch("read-only open", reader.state, expect));
  }

  // Then a writer: it rolls back whatever is unfinished and must agree with the reader.
  TMemoryStorageEnv writerEnv(image);
  const TOpenResult writer = OpenAndRead(writerEnv, expect, fmOpenReadWrite, "read-write open");
  problems.insert(problems.end(), writer.problems.begin(), writer.problems.end());
  const TDiskImage recovered = writerEnv.Files();
  // A run that changes only the layout (a compaction) reads the same before and
  // after it: which files the writer leaves tells the two apart.
  const bool sameStates = expect.Before == expect.After;
  if (writer.opened) {
    TSeen seen = Match(writer.state, expect);
    // With equal states Match always answers Before. If the writer then leaves exactly the After
    // file set, the run counts as committed.
    if (seen == TSeen::Before && sameStates && FileNames(recovered) == expect.FilesAfter) seen = TSeen::After;
    // When the states are equal, the reader's Before may stand for either, so a disagreement is
    // reported only when Before and After differ.
    if (seen == TSeen::Neither)
      problems.push_back(Mismatch("read-write open", writer.state, expect));
    else if (reader.opened && seen != v.Seen && !sameStates)
      problems.push_back(std::string("read-only open saw ") + SeenName(v.Seen) + ", read-write open saw " +
                         SeenName(seen));
    // The writer's answer replaces the reader's when the reader saw neither state or failed to
    // open, and also when the states are equal, since then only the writer's files tell them
    // apart.
    if (v.Seen == TSeen::Neither || sameStates) v.Seen = seen;
    if (seen != TSeen::Neither) {
      // The storage files must be exactly those of the state the writer reached, which rules out
      // leftover journals, temporary files and stale parts.
      const std::set<std::string>& want = seen == TSeen::Before ? expect.FilesBefore : expect.FilesAfter;
      if (FileNames(recovered) != want)
        problems.push_back("after the read-write open the files are " + Join(FileNames(recovered)) + ", expected " +
                           Join(want));
    } else if (recovered.count(journal) || recovered.count(fresh)) {
      // A writer that reached neither state must still not leave the journal or temporary file
      // behind.
      problems.push_back("the read-write open left " + Join(FileNames(recovered)));
    }
  }

  // A reader again, on what the writer left.
  TMemoryStorageEnv againEnv(recovered);
  const TOpenResult again = OpenAndRead(againEnv, expect, fmOpenRead | fmShareDenyNone, "second read-only open");
  problems.insert(problems.end(), again.problems.begin(), again.problems.end());
  // Compared only when both opens succeeded; a failure of either has already been reported.
  if (again.opened && writer.opened && again.state != writer.state)
    problems.push_back("second read-only open differs from the read-write open:\n" +
                       DescribeDifference(again.state, writer.state));
  // The second reader is held to the same rule as the first and must change no file.
  if (againEnv.Files() != recovered)
    problems.push_back("second read-only open changed files " + ChangedFiles(recovered, againEnv.Files()));

  // The rollback on its own, as a tool that only recovers would call it.
  if (v.HadLeftovers) {
    // A fresh copy of the original image, not the writer's result, so the standalone rollback
    // faces the same leftovers the writer faced.
    TMemoryStorageEnv rollEnv(image);
    const std::string label = "read-only open after RollBackMediaJournal";
    bool rolled = false;
    try {
      // If it throws, `rolled` stays false, so the check below does not also report the kept
      // journal.
      rolled = RollBackMediaJournal(expect.Media, rollEnv);
    } catch (const std::exception& e) {
      problems.push_back(std::string("RollBackMediaJournal: ") + e.what());
    }
    // Keeping the journal is accepted only when the rollback reported false.
    if (rolled && rollEnv.FileExists(journal))
      problems.push_back("RollBackMediaJournal returned true and kept the journal");
    // The temporary file must be gone whatever the rollback returned.
    if (rollEnv.FileExists(fresh)) problems.push_back("RollBackMediaJournal kept " + fresh);
    const TOpenResult after = OpenAndRead(rollEnv, expect, fmOpenRead | fmShareDenyNone, label);
    problems.insert(problems.end(), after.problems.begin(), after.problems.end());
    // The first reader's view is the yardstick: rolling back by itself must produce what a reader
    // already saw.
    if (after.opened && reader.opened && after.state != reader.state)
      problems.push_back("after RollBackMediaJournal the media differs from what the first reader saw:\n" +
                         DescribeDifference(after.state, reader.state));
  }
  return v;
}

// The image is a map, so the names come out sorted and unique.
std::set<std::string> FileNames(const TDiskImage& image) {
  std::set<std::string> out;
  for (const auto& [name, file] : image) out.insert(name);
  return out;
}

// Folds the name's hash, inode, content hash and size of each file, in map order, into a 64-bit
// xor-then-multiply accumulator. std::hash values need only agree within one process, so the
// result is fit for deduplicating images within a run. Equal images hash equally, but distinct
// images may collide.
uint64_t ImageHash(const TDiskImage& image) {
  uint64_t h = 1469598103934665603ULL;
  auto mix = [&](uint64_t v) { h = (h ^ v) * 1099511628211ULL; };
  for (const auto& [name, file] : image) {
    mix(std::hash<std::string_view>()(name));
    mix(file.Inode);
    mix(std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(file.Bytes.data()), file.Bytes.size())));
    mix(file.Bytes.size());
  }
  return h;
}

}  // namespace qb::test
