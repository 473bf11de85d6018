// Incremental and differential chains run by quillbay-cli: each session restores
// the tree as it was at its run (content, times, modes, links, empty folders,
// names that are not UTF-8), while later runs store only what changed.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>

#include "CliProcess.h"
#include "E2eSupport.h"
#include "model/Utils.h"
#include "support/TempDir.h"

namespace qb::test {
namespace {

// What a restore must give back of one entry.
struct Seen {
  char kind = '?';      // f file, d folder, l link
  std::string content;  // file content or link target
  uint32_t mode = 0;
  int64_t mtime = 0;  // seconds
  bool operator==(const Seen&) const = default;
};
using Tree = std::map<std::string, Seen>;

Tree Capture(const fs::path& root) {
  Tree tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    EXPECT_EQ(::lstat(it->path().c_str(), &st), 0);
    Seen s;
    s.mtime = st.st_mtim.tv_sec;
    if (S_ISLNK(st.st_mode)) {
      s.kind = 'l';
      s.content = fs::read_symlink(it->path()).string();
    } else {
      s.mode = st.st_mode & 07777;
      if (S_ISDIR(st.st_mode)) {
        s.kind = 'd';
      } else {
        s.kind = 'f';
        s.content = ReadFileBytes(it->path());
      }
    }
    tree[fs::relative(it->path(), root).string()] = s;
  }
  return tree;
}

std::string Describe(const Tree& tree) {
  std::string text;
  for (const auto& [path, s] : tree)
    text +=
        path + " " + s.kind + " " + std::to_string(s.mode) + " " + std::to_string(s.mtime) + " [" + s.content + "]\n";
  return text;
}

void SetTime(const fs::path& path, int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A chain's kind of run, and the size below which its files are packed (0: none).
struct ChainKind {
  TBackupType Type;
  int Pack = 0;
};

class Chain : public ::testing::TestWithParam<ChainKind> {
 protected:
  ProcessResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {"--data-dir", data.string()});
    return RunCli(args);
  }
  // The session holding each file's content, as `media ls` tells for `session`.
  std::map<std::string, std::string> HeldBy(const std::string& session) {
    std::map<std::string, std::string> held;
    auto r = Cli({"media", "ls", media.string(), session, "--json"});
    EXPECT_RUN(r, 0);
    const std::regex item(R"re("restores_to": "([^"]*)", "held_by": "([^"]*)")re");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), item), end; it != end; ++it)
      held[fs::path((*it)[1].str()).filename().string()] = (*it)[2].str();
    return held;
  }

  TempDir tmp;
  fs::path data = tmp / "data";
  fs::path src = tmp / "src";
  fs::path media = tmp / "media.qvd";
};

TEST_P(Chain, EverySessionRestoresTheTreeOfItsRun) {
  const bool differential = GetParam().Type == TBackupType::bstDifferential;
  // Run 1.
  fs::create_directories(src / "full");
  fs::create_directories(src / "private");
  WriteFileBytes(src / "same.txt", "never changes");
  WriteFileBytes(src / "edit.txt", "aaaa");
  WriteFileBytes(src / "touch.txt", "touched only");
  WriteFileBytes(src / "gone.txt", "deleted later");
  WriteFileBytes(src / "old-name.txt", "renamed later");
  WriteFileBytes(src / "mode.txt", "mode changes");
  WriteFileBytes(src / "full" / "x.txt", "emptied later");
  WriteFileBytes(src / "private" / "key", "secret");
  WriteFileBytes(src / "caf\xe9.txt", "latin-1 name");
  fs::create_symlink("same.txt", src / "link");
  ASSERT_EQ(::chmod((src / "private" / "key").c_str(), 0600), 0);
  ASSERT_EQ(::chmod((src / "private").c_str(), 0700), 0);
  ASSERT_EQ(::chmod((src / "mode.txt").c_str(), 0644), 0);
  SetTime(src / "touch.txt", 1300000000);
  SetTime(src / "edit.txt", 1300000000);
  SetTime(src / "private", 1200000000);
  SetTime(src / "link", 1250000000);
  const std::string job = AddJob(data, {.Name = "Job",
                                        .Media = media.string(),
                                        .Folders = {src.string()},
                                        .Type = GetParam().Type,
                                        .PackSmall = GetParam().Pack});
  std::vector<Tree> states;
  auto backup = [&] {
    states.push_back(Capture(src));
    auto r = Cli({"backup", "Job"});
    EXPECT_RUN(r, 0);
    return r.out;
  };
  EXPECT_NE(backup().find("made as a full backup: the media file holds no"), std::string::npos);
  if (GetParam().Pack > 0) {
    // Other readers of the container see the pack, and only the larger files.
    auto r = Cli({"container", "ls", media.string()});
    EXPECT_NE(r.out.find(".pack"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("edit.txt"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("same.txt"), std::string::npos) << r.out;
  }

  // Run 2: every kind of change.
  WriteFileBytes(src / "edit.txt", "bbbb");  // same size, new time
  SetTime(src / "edit.txt", 1300000100);
  SetTime(src / "touch.txt", 1300000200);
  fs::remove(src / "gone.txt");
  fs::rename(src / "old-name.txt", src / "new-name.txt");
  ASSERT_EQ(::chmod((src / "mode.txt").c_str(), 0600), 0);
  fs::remove(src / "link");
  fs::create_symlink("edit.txt", src / "link");
  fs::remove(src / "full" / "x.txt");
  const std::string second = backup();
  EXPECT_NE(second.find(differential ? "Differential backup since" : "Incremental backup since"), std::string::npos)
      << second;
  EXPECT_NE(second.find("1 new, 3 changed, 3 unchanged, 3 gone files."), std::string::npos) << second;

  // Run 3: a new file and a further edit.
  WriteFileBytes(src / "new.txt", "added in run 3");
  WriteFileBytes(src / "edit.txt", "cccccc");
  SetTime(src / "edit.txt", 1300000300);
  const std::string third = backup();
  EXPECT_NE(third.find(differential ? "2 new, 3 changed, 3 unchanged, 3 gone files."
                                    : "1 new, 1 changed, 6 unchanged, 0 gone files."),
            std::string::npos)
      << third;

  // Unchanged content stays where it was first stored.
  const std::vector<std::string> sessions = SessionIds(data, job);
  ASSERT_EQ(sessions.size(), 3u);
  auto held = HeldBy(sessions[1]);
  EXPECT_EQ(held["same.txt"], sessions[0]);
  EXPECT_EQ(held["edit.txt"], sessions[1]);
  held = HeldBy(sessions[2]);
  EXPECT_EQ(held["same.txt"], sessions[0]);
  EXPECT_EQ(held["new.txt"], sessions[2]);
  EXPECT_EQ(held["touch.txt"], differential ? sessions[2] : sessions[1]);
  EXPECT_EQ(held.size(), 8u);

  // Each session restores the tree of its run, the latest one first.
  WriteFileBytes(src / "late.txt", "after the last run");
  for (size_t i = sessions.size(); i-- > 0;) {
    const fs::path out = tmp / ("restore" + std::to_string(i));
    auto r = Cli({"restore", "Job", "--session", sessions[i], "--to", out.string()});
    EXPECT_RUN(r, 0);
    const Tree restored = Capture(out / src.relative_path());
    EXPECT_EQ(restored, states[i]) << "session " << i + 1 << "\nrestored:\n"
                                   << Describe(restored) << "expected:\n"
                                   << Describe(states[i]);
  }

  // Imported alone elsewhere, the last session still restores whole: the sessions
  // holding its unchanged files come with the media file.
  const fs::path other = tmp / "other-data";
  EXPECT_RUN(RunCli({"--data-dir", other.string(), "import", media.string(), "--session", sessions[2]}), 0);
  const fs::path out = tmp / "imported";
  EXPECT_RUN(RunCli({"--data-dir", other.string(), "restore", "Job", "--to", out.string()}), 0);
  EXPECT_EQ(Capture(out / src.relative_path()), states[2]);
}

// A session without a file table (written before tables existed, or by another
// writer) gives the next incremental run nothing to build on: that run is full.
TEST_P(Chain, ASessionWithoutATableIsNoBaseAndTheRunIsFull) {
  fs::create_directories(src);
  WriteFileBytes(src / "a.txt", "alpha");
  const std::string job = AddJob(data, {.Name = "Job",
                                        .Media = media.string(),
                                        .Folders = {src.string()},
                                        .Type = GetParam().Type,
                                        .PackSmall = GetParam().Pack});
  EXPECT_RUN(Cli({"backup", "Job"}), 0);
  const std::string session = SessionIds(data, job).at(0);
  EXPECT_RUN(Cli({"container", "rm", media.string(), "\\" + session + ".files"}), 0);
  auto r = Cli({"backup", "Job"});
  EXPECT_RUN(r, 0);
  EXPECT_NE(r.out.find("made as a full backup: session {"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("it has no file table."), std::string::npos) << r.out;
  fs::remove(src / "a.txt");
  r = Cli({"restore", "Job", "--to", (tmp / "out").string()});
  EXPECT_RUN(r, 0);
  EXPECT_EQ(ReadFileBytes(tmp / "out" / src.relative_path() / "a.txt"), "alpha");
}

// A dry run tells what the next run would store and writes nothing at all: not the
// media file, not the settings, not the log.
TEST_P(Chain, ADryRunReportsWhatWouldBeStoredAndWritesNothing) {
  fs::create_directories(src);
  WriteFileBytes(src / "kept.txt", "unchanged");
  WriteFileBytes(src / "edited.txt", "one");
  AddJob(data, {.Name = "Job",
                .Media = media.string(),
                .Folders = {src.string()},
                .Type = GetParam().Type,
                .PackSmall = GetParam().Pack});
  EXPECT_RUN(Cli({"backup", "Job"}), 0);
  WriteFileBytes(src / "edited.txt", "two, longer");
  WriteFileBytes(src / "added.txt", "new");
  const std::string mediaBefore = ReadFileBytes(media), configBefore = ReadFileBytes(data / "config.dat"),
                    logBefore = ReadFileBytes(data / "log.txt");

  auto r = Cli({"backup", "Job", "--dry-run"});
  EXPECT_RUN(r, 0);
  EXPECT_NE(r.out.find("Would store: " + (src / "edited.txt").string()), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Would store: " + (src / "added.txt").string()), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Would store: " + (src / "kept.txt").string()), std::string::npos) << r.out;
  EXPECT_NE(
      r.out.find("Dry run: 2 files (14.00 B) would be stored: 1 new, 1 changed; 1 unchanged. Nothing was written."),
      std::string::npos)
      << r.out;
  EXPECT_EQ(ReadFileBytes(media), mediaBefore);
  EXPECT_EQ(ReadFileBytes(data / "config.dat"), configBefore);
  EXPECT_EQ(ReadFileBytes(data / "log.txt"), logBefore);
  EXPECT_FALSE(fs::exists(media.string() + "-journal"));
}

// Forgetting sessions keeps what a kept session builds on, says why, and leaves a
// media file whose kept sessions restore whole; a job's own policy applies after
// each run.
TEST_P(Chain, ForgetKeepsWhatKeptSessionsBuildOn) {
  fs::create_directories(src);
  WriteFileBytes(src / "base.txt", "stored by the first run only");
  const std::string job = AddJob(data, {.Name = "Job",
                                        .Media = media.string(),
                                        .Folders = {src.string()},
                                        .Type = GetParam().Type,
                                        .PackSmall = GetParam().Pack});
  for (int run = 1; run <= 4; ++run) {
    WriteFileBytes(src / "daily.txt", "run " + std::to_string(run));
    EXPECT_RUN(Cli({"backup", "Job"}), 0);
  }
  const std::vector<std::string> before = SessionIds(data, job);
  ASSERT_EQ(before.size(), 4u);
  const std::string mediaBefore = ReadFileBytes(media);
  auto r = Cli({"forget", "Job", "--keep-last", "1", "--dry-run"});
  EXPECT_RUN(r, 0);
  EXPECT_EQ(ReadFileBytes(media), mediaBefore);
  EXPECT_EQ(SessionIds(data, job), before);

  r = Cli({"forget", "Job", "--keep-last", "1"});
  EXPECT_RUN(r, 0);
  // The first session holds base.txt for the last one, which stored daily.txt itself.
  EXPECT_NE(r.out.find("keep   " + before[0]), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(session " + before[3] + " builds on it)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("forget " + before[1]), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("forget " + before[2]), std::string::npos) << r.out;
  EXPECT_EQ(SessionIds(data, job), (std::vector<std::string>{before[0], before[3]}));
  EXPECT_RUN(Cli({"container", "check", media.string()}), 0);
  r = Cli({"media", "sessions", media.string()});
  EXPECT_EQ(r.out.find(before[1]), std::string::npos) << r.out;

  const fs::path out = tmp / "out";
  EXPECT_RUN(Cli({"restore", "Job", "--to", out.string()}), 0);
  EXPECT_EQ(ReadFileBytes(out / src.relative_path() / "base.txt"), "stored by the first run only");
  EXPECT_EQ(ReadFileBytes(out / src.relative_path() / "daily.txt"), "run 4");

  // The job's own policy, after the next run.
  EXPECT_RUN(Cli({"job", "set", "Job", "--keep-last", "1"}), 0);
  WriteFileBytes(src / "daily.txt", "run 5");
  r = Cli({"backup", "Job"});
  EXPECT_RUN(r, 0);
  EXPECT_NE(r.out.find("Forgotten by the retention policy: session " + before[3]), std::string::npos) << r.out;
  const std::vector<std::string> after = SessionIds(data, job);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0], before[0]);
}

// Packed below 10 bytes, a chain mixes packed files ("aaaa", "run 1") with files
// of their own ("never changes") in one session and from one session to the next.
INSTANTIATE_TEST_SUITE_P(
    Types, Chain,
    ::testing::Values(ChainKind{TBackupType::bstIncremental}, ChainKind{TBackupType::bstDifferential},
                      ChainKind{TBackupType::bstIncremental, 10}, ChainKind{TBackupType::bstDifferential, 10}),
    [](const auto& info) {
      return std::string(info.param.Type == TBackupType::bstIncremental ? "incremental" : "differential") +
             (info.param.Pack > 0 ? "_packed" : "");
    });

// Trees of every shape back up and restore whole, with and without packing:
// content, modes, times, links and empty folders.
struct TreeCase {
  const char* Name;
  std::function<void(const fs::path&)> Make;
};

void WriteSized(const fs::path& file, size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<char>('a' + (seed >> 16) % 26);
  }
  fs::create_directories(file.parent_path());
  WriteFileBytes(file, bytes);
}

const TreeCase kTrees[] = {
    {"tiny",
     [](const fs::path& root) {
       for (uint32_t i = 0; i < 300; ++i)
         WriteSized(root / ("d" + std::to_string(i % 7)) / std::to_string(i), 1 + i % 97, i);
     }},
    {"mixed",
     [](const fs::path& root) {
       for (uint32_t i = 0; i < 40; ++i) WriteSized(root / ("s" + std::to_string(i)), 100 + 50 * i, i);
       for (uint32_t i = 0; i < 3; ++i) WriteSized(root / "big" / ("b" + std::to_string(i)), 300000 + i, i);
       fs::create_symlink("s1", root / "link");
     }},
    {"one big", [](const fs::path& root) { WriteSized(root / "big.bin", 3 << 20, 7); }},
    {"empty files",
     [](const fs::path& root) {
       for (int i = 0; i < 5; ++i) WriteSized(root / ("e" + std::to_string(i)), 0, 0);
       fs::create_directories(root / "empty folder");
       WriteSized(root / "one", 10, 1);
       ASSERT_EQ(::chmod((root / "e2").c_str(), 0400), 0);
     }},
    {"deep",
     [](const fs::path& root) {
       fs::path at = root;
       for (int depth = 0; depth < 40; ++depth) {
         at /= "level" + std::to_string(depth);
         WriteSized(at / "f", static_cast<size_t>(depth) * 37, static_cast<uint32_t>(depth));
       }
     }},
};

class PackedTrees : public ::testing::TestWithParam<std::tuple<size_t, int>> {
 protected:
  TempDir tmp;
  fs::path data = tmp / "data";
  fs::path src = tmp / "src";
  fs::path media = tmp / "media.qvd";
};

TEST_P(PackedTrees, RoundTripRestoresTheTree) {
  const auto [tree, pack] = GetParam();
  fs::create_directories(src);
  kTrees[tree].Make(src);
  SetTime(src, 1300000000);
  AddJob(data, {.Name = "Job",
                .Media = media.string(),
                .Folders = {src.string()},
                .Compression = TCompressionType::ctFastCompress,
                .Verify = true,
                .PackSmall = pack});
  const Tree before = Capture(src);
  auto r = RunCli({"--data-dir", data.string(), "backup", "Job"});
  EXPECT_RUN(r, 0);
  const fs::path out = tmp / "out";
  EXPECT_RUN(RunCli({"--data-dir", data.string(), "restore", "Job", "--to", out.string()}), 0);
  const Tree restored = Capture(out / src.relative_path());
  EXPECT_EQ(restored, before) << "restored:\n" << Describe(restored) << "expected:\n" << Describe(before);
  EXPECT_RUN(RunCli({"--data-dir", data.string(), "container", "check", media.string()}), 0);
}

INSTANTIATE_TEST_SUITE_P(Trees, PackedTrees,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kTrees)), ::testing::Values(0, 4096)),
                         [](const auto& info) {
                           std::string name = kTrees[std::get<0>(info.param)].Name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name + (std::get<1>(info.param) > 0 ? "_packed" : "_own_files");
                         });

// A damaged pack is found by the container check, and a restore fails the files
// whose bytes lie in the damaged page, by name, while the others come back whole.
TEST(PackedFiles, DamageInAPackIsFoundAndFailsOnlyItsFiles) {
  TempDir tmp;
  const fs::path data = tmp / "data", src = tmp / "src", media = tmp / "media.qvd";
  // Stored as they are, without a container password: the test finds the bytes.
  std::map<std::string, std::string> files;
  for (int i = 0; i < 20; ++i) {
    std::string content = "FILE-" + std::to_string(100 + i) + "-";
    content += std::string(1000 - content.size(), static_cast<char>('a' + i));
    files["f" + std::to_string(100 + i)] = content;
    fs::create_directories(src);
    WriteFileBytes(src / ("f" + std::to_string(100 + i)), content);
  }
  AddJob(data, {.Name = "Job", .Media = media.string(), .Folders = {src.string()}, .PackSmall = 4096});
  std::string config = ReadFileBytes(data / "config.dat");
  config.replace(config.find("<Configuration"), 14, "<Configuration MediaPassword=\"\"");
  WriteFileBytes(data / "config.dat", config);
  EXPECT_RUN(RunCli({"--data-dir", data.string(), "backup", "Job"}), 0);
  EXPECT_RUN(RunCli({"--data-dir", data.string(), "container", "check", media.string()}), 0);

  std::string bytes = ReadFileBytes(media);
  const size_t at = bytes.find("FILE-110-");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 500] ^= 0x01;
  WriteFileBytes(media, bytes);

  auto r = RunCli({"--data-dir", data.string(), "container", "check", media.string()});
  EXPECT_RUN(r, 1);
  EXPECT_NE(r.out.find(".pack\\0001"), std::string::npos) << r.out;

  const fs::path out = tmp / "out";
  r = RunCli({"--data-dir", data.string(), "restore", "Job", "--to", out.string()});
  EXPECT_NE(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("f110"), std::string::npos) << r.out;
  const fs::path restored = out / src.relative_path();
  EXPECT_FALSE(fs::exists(restored / "f110"));
  // The first and the last file lie pages away from the damage.
  for (const char* name : {"f100", "f119"}) EXPECT_EQ(ReadFileBytes(restored / name), files[name]) << name;
}

}  // namespace
}  // namespace qb::test
