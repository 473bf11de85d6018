// quillbay-cli container ...: fixtures, round trips at every level, damage,
// reuse and the allocation check, through the real program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cryptopp/hex.h>
#include <cryptopp/sha.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RunCli.h"
#include "container/SingleFileSystem.h"
#include "container/UserFilePageMapManager.h"
#include "container/DIRManager.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::RunCli;
const fs::path kMedia = fs::path(QB_SHARED_FIXTURES) / "media";

// Container commands given no password read the MediaPassword setting of the
// data folder: runs without --data-dir get an empty data folder of their own
// (the default setting), never the one of the user running the tests.
class EmptyDataFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    m_dir = std::make_unique<test::TempDir>();
    ::setenv("XDG_CONFIG_HOME", m_dir->path().c_str(), 1);
  }
  void TearDown() override { m_dir.reset(); }

 private:
  std::unique_ptr<test::TempDir> m_dir;
};
[[maybe_unused]] auto* const kEmptyDataFolder = ::testing::AddGlobalTestEnvironment(new EmptyDataFolder);

// An environment variable set for the runs of one scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : m_name(name) { ::setenv(name, value.c_str(), 1); }
  ~ScopedVariable() { ::unsetenv(m_name); }

 private:
  const char* m_name;
};

std::string Sha256Hex(const std::string& data) {
  CryptoPP::SHA256 sha;
  std::string digest(CryptoPP::SHA256::DIGESTSIZE, '\0');
  sha.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()),
                      reinterpret_cast<const CryptoPP::byte*>(data.data()), data.size());
  std::string hex;
  CryptoPP::StringSource(digest, true, new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), false));
  return hex;
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    out += s[i];
  }
  return out;
}

// Flat objects that start with a "path" key (sidecar entries, `ls --json` output).
struct Obj {
  std::map<std::string, std::string> f;
  const std::string& operator[](const std::string& k) const {
    static const std::string none;
    auto it = f.find(k);
    return it == f.end() ? none : it->second;
  }
};
std::vector<Obj> Objects(const std::string& json) {
  std::vector<Obj> out;
  size_t pos = json.find("\"path\"");
  const std::regex field("\"(\\w+)\":\\s*(\"((?:[^\"\\\\]|\\\\.)*)\"|[-\\w.]+)");
  while (pos != std::string::npos) {
    const size_t next = json.find("\"path\"", pos + 1);
    const std::string body = json.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    Obj o;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), field); it != std::sregex_iterator(); ++it)
      if (o.f.count((*it)[1]) == 0) o.f[(*it)[1]] = (*it)[3].matched ? Unescape((*it)[3]) : std::string((*it)[2]);
    out.push_back(o);
    pos = next;
  }
  return out;
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string SidecarString(const std::string& json, const std::string& key) {
  std::smatch m;
  if (std::regex_search(json, m, std::regex("\"" + key + "\":\\s*\"([^\"]*)\""))) return m[1];
  return {};
}

TEST(CliContainer, FixturesListCatAndCheckAsTheSidecarsSay) {
  for (const char* name : {"d1_plain_tree.qvd", "d2_media_one_session.qvd", "d3_bzip_multipart.qvd",
                           "d4_prefix_file_password.qvd", "d5_encrypted_two_maps.qvd"}) {
    SCOPED_TRACE(name);
    const std::string json = Slurp(kMedia / (std::string(name) + ".json"));
    const std::string media = (kMedia / name).string();
    const std::string pw = SidecarString(json, "container_password");
    const auto ls = RunCli({"container", "ls", media, "--password", pw, "--json"});
    ASSERT_EQ(ls.exitCode, 0) << ls.err;
    const std::string entriesPart = json.substr(json.find("\"entries\""));
    std::map<std::string, Obj> listed;
    for (const Obj& o : Objects(ls.out)) listed[o["path"]] = o;
    const std::vector<Obj> expect = Objects(entriesPart.substr(0, entriesPart.find("\"deleted_records\"")));
    EXPECT_EQ(listed.size(), expect.size());
    for (const Obj& e : expect) {
      SCOPED_TRACE(e["path"]);
      ASSERT_EQ(listed.count(e["path"]), 1u);
      const Obj& l = listed[e["path"]];
      EXPECT_EQ(l["type"], e["type"]);
      EXPECT_EQ(l["attr"], e["attr"]);
      if (e["type"] != "file") continue;
      EXPECT_EQ(l["stored"], e["stored_size"]);
      EXPECT_EQ(l["encrypted"], e["encrypted"]);
      const bool ownPassword = e["encrypted"] == "true";
      EXPECT_EQ(l["size"], ownPassword ? "null" : e["size"]);
      std::vector<std::string> args = {"container", "cat", media, e["path"], "--password", pw};
      if (ownPassword) {
        const auto refused = RunCli(args);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(refused.err.find("own password"), std::string::npos) << refused.err;
        args.insert(args.end(), {"--file-password", "open sesame"});
      }
      const auto cat = RunCli(args);
      ASSERT_EQ(cat.exitCode, 0) << cat.err;
      EXPECT_EQ(std::to_string(cat.out.size()), e["size"]);
      EXPECT_EQ(Sha256Hex(cat.out), e["sha256"]);
    }
    const auto check = RunCli({"container", "check", media, "--password", pw, "--file-password", "open sesame"});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  }
}

// A small tree of files on disk; returns relative path -> content.
std::map<std::string, std::string> MakeTree(const fs::path& root, uint32_t seed, bool big) {
  std::mt19937 rng(seed);
  std::map<std::string, std::string> files;
  auto text = [&](size_t n) {
    std::string s;
    while (s.size() < n) s += "line " + std::to_string(rng() % 1000) + (rng() % 3 ? " text\n" : "\t");
    s.resize(n);
    return s;
  };
  files["a.txt"] = text(100);
  files["empty"] = "";
  files["sub/b.bin"] = std::string(70000, '\0') + text(50000);
  files["sub/deeper/c.txt"] = text(600000);
  if (big) {
    std::string r(4064 * 1016 + 30000, '\0');
    for (auto& ch : r) ch = static_cast<char>(rng() % 7 == 0 ? rng() : 'q');
    files["sub/maps.raw"] = r;  // two map pages
  }
  for (const auto& [rel, content] : files) {
    fs::create_directories((root / rel).parent_path());
    test::WriteFileBytes(root / rel, content);
  }
  return files;
}

void ExpectTree(const fs::path& root, const std::map<std::string, std::string>& files) {
  for (const auto& [rel, content] : files) {
    SCOPED_TRACE(rel);
    ASSERT_TRUE(fs::exists(root / rel));
    EXPECT_TRUE(test::ReadFileBytes(root / rel) == content);
  }
}

TEST(CliContainer, RoundTripsAtEveryLevel) {
  const char* levels[] = {"sfsNone", "zlibFastest", "zlibNormal",  "ppmNormal",  "ppmMax",
                          "zlibMax", "ppmFastest",  "bzipFastest", "bzipNormal", "bzipMax"};
  test::TempDir dir;
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(levels[i]);
    const fs::path src = dir / ("src" + std::to_string(i));
    const auto files = MakeTree(src, static_cast<uint32_t>(i), i < 3);
    const std::string media = (dir / ("l" + std::to_string(i) + ".qvd")).string();
    // Level by name for even ordinals, by number for odd ones.
    const std::string level = i % 2 == 0 ? levels[i] : std::to_string(i);
    auto r = RunCli({"container", "add", media, src.string(), "--level", level, "--password", "pw"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const fs::path out = dir / ("out" + std::to_string(i));
    r = RunCli({"container", "extract", media, out.string(), "--password", "pw"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectTree(out / src.filename(), files);
    r = RunCli({"container", "check", media, "--password", "pw"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
  }
  EXPECT_EQ(RunCli({"container", "add", (dir / "x.qvd").string(), dir.path().string(), "--level", "ppmHuge"}).exitCode,
            2);
  EXPECT_EQ(RunCli({"container", "ls"}).exitCode, 2);
}

TEST(CliContainer, MultiPartLongNamesFilePasswordsAndManyFiles) {
  test::TempDir dir;
  const fs::path src = dir / "src";
  const auto files = MakeTree(src, 7, true);
  const std::string media = (dir / "m.qvd").string();
  ASSERT_EQ(RunCli({"container", "create", media, "--level", "zlibFastest", "--part-size", "1000000"}).exitCode, 0);
  const std::string longName(300, 'L');
  auto r = RunCli({"container", "add", media, src.string(), "--to", "\\" + longName + "\\x"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(media + "1"));  // more than one part
  // Found by the full 300-character form, listed by the stored 259 characters.
  r = RunCli({"container", "cat", media, "\\" + longName + "\\x\\src\\sub\\deeper\\c.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out == files.at("sub/deeper/c.txt"));
  r = RunCli({"container", "ls", media, "--json"});
  EXPECT_NE(r.out.find("\\\\" + std::string(259, 'L') + "\\\\x"), std::string::npos);
  const fs::path out = dir / "out";
  ASSERT_EQ(RunCli({"container", "extract", media, out.string()}).exitCode, 0);
  // A disk name holds at most 255 bytes: the stored 259 are cut on extraction.
  ExpectTree(out / std::string(255, 'L') / "x" / "src", files);

  // A file with its own password.
  test::WriteFileBytes(dir / "secret.txt", "top secret content");
  ASSERT_EQ(RunCli({"container", "add", media, (dir / "secret.txt").string(), "--file-password", "fpw"}).exitCode, 0);
  EXPECT_EQ(RunCli({"container", "cat", media, "\\secret.txt"}).exitCode, 1);
  EXPECT_EQ(RunCli({"container", "cat", media, "\\secret.txt", "--file-password", "nope"}).exitCode, 1);
  r = RunCli({"container", "cat", media, "\\secret.txt", "--file-password", "fpw"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "top secret content");

  // 2000 files in one folder.
  const fs::path many = dir / "many";
  fs::create_directories(many);
  for (int i = 0; i < 2000; ++i) test::WriteFileBytes(many / ("f" + std::to_string(i)), "file " + std::to_string(i));
  r = RunCli({"container", "add", media, many.string(), "--level", "zlibFastest"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = RunCli({"container", "ls", media, "\\many", "--json"});
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(Objects(r.out).size(), 2000u);
  r = RunCli({"container", "cat", media, "\\many\\F1999"});
  EXPECT_EQ(r.out, "file 1999");
  r = RunCli({"container", "check", media, "--file-password", "fpw"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
}

// Physical offset of the first data page of a file in a one-part container.
int64_t FirstDataPageOffset(const std::string& media, const std::string& path) {
  TSingleFileSystem c(media, fmOpenRead, "", "", "", TSFSCompressionLevel::sfsNone);
  TDIRRecord rec = c.DIR().ReadItem(c.DIR().FindItem(path));
  TIntegerArray* maps = nullptr;
  TIntegerArray* data = nullptr;
  c.PageMaps().GetMaps(rec, maps, data);
  return 280 + static_cast<int64_t>((*data)[0]) * 4096 + 32;
}

TEST(CliContainer, DamageIsReportedAndNeverReadAsGood) {
  test::TempDir dir;
  const fs::path src = dir / "src";
  const auto files = MakeTree(src, 3, false);
  const std::string media = (dir / "d.qvd").string();
  // Without a container password: the test finds and changes the pages itself.
  ASSERT_EQ(RunCli({"container", "add", media, src.string(), "--level", "zlibFastest", "--password", ""}).exitCode, 0);
  const std::string pristine = test::ReadFileBytes(media);

  // One flipped byte in a data page of one file.
  std::string damaged = pristine;
  damaged[static_cast<size_t>(FirstDataPageOffset(media, "\\src\\sub\\deeper\\c.txt") + 300)] ^= 0x20;
  test::WriteFileBytes(media, damaged);
  auto r = RunCli({"container", "cat", media, "\\src\\sub\\deeper\\c.txt"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("checksum"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("c.txt"), std::string::npos) << r.err;
  r = RunCli({"container", "check", media});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("\\src\\sub\\deeper\\c.txt"), std::string::npos) << r.out;
  // A checksum kind no reader knows leaves a page unprotected (any bytes pass):
  // that is damage too.
  std::string unknownKind = pristine;
  unknownKind[static_cast<size_t>(FirstDataPageOffset(media, "\\src\\a.txt") - 32 + 10)] = 7;
  test::WriteFileBytes(media, unknownKind);
  r = RunCli({"container", "check", media});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("unknown checksum kind 7"), std::string::npos) << r.out;
  test::WriteFileBytes(media, damaged);
  for (const char* other : {"a.txt", "sub/b.bin", "empty"}) {
    std::string p = std::string("\\src\\") + other;
    for (auto& ch : p) ch = ch == '/' ? '\\' : ch;
    r = RunCli({"container", "cat", media, p});
    EXPECT_EQ(r.exitCode, 0) << p << r.err;
    EXPECT_TRUE(r.out == files.at(other)) << p;
  }
  // Extraction: the damaged file is reported and left out (no half-written
  // file), every other file arrives whole; a target that cannot be written
  // (a folder stands where the file goes) is reported by its disk path.
  const fs::path out = dir / "out";
  fs::create_directories(out / "src" / "a.txt");
  r = RunCli({"container", "extract", media, out.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("c.txt"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find((out / "src" / "a.txt").string()), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out / "src" / "sub" / "deeper" / "c.txt"));
  for (const char* other : {"sub/b.bin", "empty"}) {
    EXPECT_TRUE(test::ReadFileBytes(out / "src" / other) == files.at(other)) << other;
  }
  size_t leftovers = 0;
  for (const auto& entry : fs::recursive_directory_iterator(out)) leftovers += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(leftovers, files.size() - 2);  // no temporary files stay behind

  // Truncated media: every file reads exactly or fails with a message.
  for (size_t keep : {pristine.size() / 2, pristine.size() / 5, size_t{300}, size_t{10}}) {
    SCOPED_TRACE(keep);
    test::WriteFileBytes(media, pristine.substr(0, keep));
    r = RunCli({"container", "ls", media});
    EXPECT_TRUE(r.exitCode == 0 || (r.exitCode == 1 && !r.err.empty())) << r.exitCode;
    for (const auto& [rel, content] : files) {
      std::string p = "\\src\\" + rel;
      for (auto& ch : p) ch = ch == '/' ? '\\' : ch;
      r = RunCli({"container", "cat", media, p});
      ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.exitCode;
      if (r.exitCode == 0)
        EXPECT_TRUE(r.out == content) << p;
      else
        EXPECT_NE(r.err.find(media), std::string::npos) << r.err;
    }
    r = RunCli({"container", "check", media});
    EXPECT_EQ(r.exitCode, 1);
  }
}

TEST(CliContainer, DeletingAndAddingAgainReusesRecordsAndPages) {
  test::TempDir dir;
  const std::string media = (dir / "r.qvd").string();
  std::string content(300000, 'x');
  for (size_t i = 0; i < content.size(); i += 7) content[i] = static_cast<char>(i);
  test::WriteFileBytes(dir / "f.bin", content);
  // Without a container password: the test reads the directory itself. A missing
  // source adds nothing.
  ASSERT_EQ(RunCli({"container", "add", media, (dir / "keep").string(), "--password", ""}).exitCode, 1);
  test::WriteFileBytes(dir / "keep", "kept");
  ASSERT_EQ(RunCli({"container", "add", media, (dir / "keep").string(), "--password", ""}).exitCode, 0);
  uintmax_t sizeAfterFirst = 0;
  for (int cycle = 0; cycle < 100; ++cycle) {
    ASSERT_EQ(RunCli({"container", "add", media, (dir / "f.bin").string(), "--to", "\\d"}).exitCode, 0);
    if (cycle == 0) sizeAfterFirst = fs::file_size(media);
    ASSERT_EQ(RunCli({"container", "rm", media, "\\d\\f.bin"}).exitCode, 0);
  }
  ASSERT_EQ(RunCli({"container", "add", media, (dir / "f.bin").string(), "--to", "\\d"}).exitCode, 0);
  EXPECT_LE(fs::file_size(media), sizeAfterFirst);
  TSingleFileSystem c(media, fmOpenRead, "", "", "", TSFSCompressionLevel::sfsNone);
  EXPECT_EQ(c.PageFile().Header.DIRItemCount, 3);  // keep, d, f.bin
  EXPECT_EQ(RunCli({"container", "rm", media, "\\nope"}).exitCode, 1);
  EXPECT_EQ(RunCli({"container", "check", media}).exitCode, 0);
}

// A backup or restore of another process holds "<media>.lock": the commands that
// change the container refuse to start and leave it as it is; readers wait for
// it (or, asked not to, say so at once) and never see a half-written file.
TEST(CliContainer, ChangesRefuseAndReadersWaitForAContainerInUse) {
  test::TempDir dir;
  const std::string media = (dir / "u.qvd").string();
  test::WriteFileBytes(dir / "a", "alpha");
  ASSERT_EQ(RunCli({"container", "add", media, (dir / "a").string()}).exitCode, 0);
  const std::string before = Slurp(media);
  const int fd = ::open((media + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const std::vector<std::vector<std::string>> changes{
      {"container", "add", media, (dir / "a").string(), "--to", "\\b"},
      {"container", "rm", media, "\\a"},
      {"container", "create", media},
  };
  for (const auto& args : changes) {
    SCOPED_TRACE(args[1]);
    auto r = RunCli(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(media + ": the file is in use by another backup or restore"), std::string::npos) << r.err;
    EXPECT_EQ(Slurp(media), before);
  }
  for (const auto& args : std::vector<std::vector<std::string>>{{"--no-wait", "container", "cat", media, "\\a"},
                                                                {"container", "cat", media, "\\a", "--no-wait"}}) {
    const auto refused = RunCli(args);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("The media file " + media + " is in use by another backup or restore."),
              std::string::npos)
        << refused.err;
  }
  // The reader says it waits, and waits on while the holder keeps the file.
  const pid_t reader = test::StartCli({"container", "cat", media, "\\a"}, dir / "out", dir / "err");
  const std::string waiting = "The media file " + media + " is in use by another backup or restore. Waiting";
  bool ended = false;
  EXPECT_TRUE(test::WaitFor(
      [&] {
        siginfo_t exited{};
        ended = ::waitid(P_PID, static_cast<id_t>(reader), &exited, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                exited.si_pid == reader;
        return ended || Slurp(dir / "err").find(waiting) != std::string::npos;
      },
      std::chrono::seconds(30)))
      << "the reader never said that it waits: " << Slurp(dir / "err");
  EXPECT_FALSE(ended) << "the reader did not wait for the holder: " << Slurp(dir / "err");
  ::close(fd);
  EXPECT_EQ(test::WaitForExit(reader), 0) << Slurp(dir / "err");
  EXPECT_EQ(Slurp(dir / "out"), "alpha");
  EXPECT_EQ(RunCli({"container", "rm", media, "\\a"}).exitCode, 0);
}

TEST(CliContainer, TwoHundredFiftyFilesInOneSessionLeakNoPage) {
  test::TempDir dir;
  const fs::path src = dir / "files";
  fs::create_directories(src);
  for (int i = 0; i < 250; ++i)
    test::WriteFileBytes(src / ("f" + std::to_string(i)), std::string(5000 + 37 * i, static_cast<char>('a' + i % 26)));
  const std::string media = (dir / "l.qvd").string();
  ASSERT_EQ(RunCli({"container", "add", media, src.string(), "--password", "pw"}).exitCode, 0);
  const auto r = RunCli({"container", "check", media, "--password", "pw"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, "");
}

// The container password: --password, else the first line of standard input
// (--password-stdin), else QUILLBAY_MEDIA_PASSWORD, else the data folder's
// MediaPassword setting; new media files get it too. A file's own password:
// --file-password, else QUILLBAY_FILE_PASSWORD.
TEST(CliContainer, ThePasswordComesFromTheOptionStdinTheEnvironmentOrTheSetting) {
  test::TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data);
  test::WriteFileBytes(data / "config.dat", "<?xml version=\"1.0\"?>\n<Configuration MediaPassword=\"setting pw\"/>\n");
  const std::string dataDir = data.string();
  test::WriteFileBytes(dir / "a.txt", "alpha");
  const std::string a = (dir / "a.txt").string();

  // No password given: add and create use the setting, so the program opens what they make ...
  const std::string made = (dir / "made.qvd").string();
  auto r = RunCli({"--data-dir", dataDir, "container", "add", made, a});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(TSingleFileSystem::CheckPassword(made, ""));
  EXPECT_TRUE(TSingleFileSystem::CheckPassword(made, "setting pw"));
  const std::string created = (dir / "created.qvd").string();
  ASSERT_EQ(RunCli({"container", "create", created, "--data-dir", dataDir}).exitCode, 0);
  EXPECT_TRUE(TSingleFileSystem::CheckPassword(created, "setting pw"));
  EXPECT_FALSE(TSingleFileSystem::CheckPassword(created, ""));
  // ... and the readers open it with the setting (the data folder named before or after the command).
  r = RunCli({"container", "cat", made, "\\a.txt", "--data-dir", dataDir});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "alpha");
  EXPECT_EQ(RunCli({"--data-dir", dataDir, "container", "check", made}).exitCode, 0);
  // Another data folder has the default setting: it does not open that media file,
  // and the message says where the password came from.
  r = RunCli({"container", "ls", made});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find(made + ": wrong container password (the MediaPassword setting of "), std::string::npos) << r.err;

  // A media file of another password.
  const std::string other = (dir / "other.qvd").string();
  ASSERT_EQ(RunCli({"container", "add", other, a, "--password", "other pw"}).exitCode, 0);
  r = RunCli({"--data-dir", dataDir, "container", "ls", other});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("wrong container password (the MediaPassword setting of " + (data / "config.dat").string()),
            std::string::npos)
      << r.err;
  r = RunCli({"--data-dir", dataDir, "container", "cat", other, "\\a.txt", "--password-stdin"}, "other pw\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "alpha");
  r = RunCli({"container", "cat", other, "\\a.txt", "--password-stdin"}, "other pw\r\nsecond line\n");
  EXPECT_EQ(r.out, "alpha") << r.err;
  r = RunCli({"container", "ls", other, "--password-stdin"}, "");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("no password on standard input"), std::string::npos) << r.err;
  EXPECT_EQ(RunCli({"container", "ls", other, "--password", "other pw", "--password-stdin"}, "other pw\n").exitCode, 2);
  {
    ScopedVariable env("QUILLBAY_MEDIA_PASSWORD", "other pw");
    EXPECT_EQ(RunCli({"--data-dir", dataDir, "container", "check", other}).exitCode, 0);
    // The option and standard input come before the environment.
    r = RunCli({"container", "check", other, "--password-stdin"}, "wrong\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("wrong container password (read from standard input)"), std::string::npos) << r.out;
    r = RunCli({"container", "check", other, "--password", "wrong"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("wrong container password (given with --password)"), std::string::npos) << r.out;
  }
  {
    ScopedVariable env("QUILLBAY_MEDIA_PASSWORD", "wrong");
    r = RunCli({"--data-dir", dataDir, "container", "ls", other});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("wrong container password (from QUILLBAY_MEDIA_PASSWORD)"), std::string::npos) << r.err;
    EXPECT_EQ(RunCli({"container", "ls", other, "--password-stdin"}, "other pw\n").exitCode, 0);
    EXPECT_EQ(RunCli({"container", "ls", other, "--password", "other pw"}).exitCode, 0);
  }

  // A file's own password from the environment.
  test::WriteFileBytes(dir / "s.txt", "secret");
  ScopedVariable media("QUILLBAY_MEDIA_PASSWORD", "other pw");
  ASSERT_EQ(RunCli({"container", "add", other, (dir / "s.txt").string(), "--file-password", "fpw"}).exitCode, 0);
  r = RunCli({"container", "cat", other, "\\s.txt"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("QUILLBAY_FILE_PASSWORD"), std::string::npos) << r.err;
  {
    ScopedVariable file("QUILLBAY_FILE_PASSWORD", "fpw");
    r = RunCli({"container", "cat", other, "\\s.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "secret");
    EXPECT_EQ(RunCli({"container", "cat", other, "\\s.txt", "--file-password", "wrong"}).exitCode, 1);
  }

  // A media file without a password needs no setting: an unreadable config.dat does not matter to it.
  const fs::path broken = dir / "broken";
  fs::create_directories(broken);
  test::WriteFileBytes(broken / "config.dat", "this is no configuration");
  const std::string plain = (dir / "plain.qvd").string();
  ASSERT_EQ(RunCli({"container", "add", plain, a, "--password", ""}).exitCode, 0);
  EXPECT_TRUE(TSingleFileSystem::CheckPassword(plain, ""));
  EXPECT_EQ(RunCli({"--data-dir", broken.string(), "container", "check", plain}).exitCode, 0);
  ::unsetenv("QUILLBAY_MEDIA_PASSWORD");
  r = RunCli({"--data-dir", broken.string(), "container", "check", made});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("config.dat"), std::string::npos) << r.out;
}

// The directory record of entry `path` in a one-part container without a
// password, changed by XOR with `mask` at `offset` (a 4-byte word of the record)
// and at the reserved word 44, so that the page's XOR checksum still holds.
void DamageRecord(const std::string& media, const std::string& path, size_t offset, uint32_t mask) {
  int32_t page = 0;
  int32_t index = 0;
  {
    TSingleFileSystem c(media, fmOpenRead, "", "", "", TSFSCompressionLevel::sfsNone);
    page = c.PageFile().Header.FirstDIRPageNo;
    index = c.DIR().FindItem(path);
  }
  ASSERT_GE(index, 0);
  ASSERT_LT(index, 7);  // on the first directory page
  std::string bytes = test::ReadFileBytes(media);
  const size_t record = 280 + static_cast<size_t>(page) * 4096 + 32 + static_cast<size_t>(index) * 512;
  for (size_t at : {record + offset, record + 44})
    for (size_t k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(bytes[at + k] ^ ((mask >> (8 * k)) & 0xFF));
  test::WriteFileBytes(media, bytes);
}

// An entry that container ls cannot read is damage: it is named on stderr with
// the media file, the other entries are still listed, and ls fails.
TEST(CliContainer, LsReportsEntriesItCannotReadAndFails) {
  test::TempDir dir;
  const fs::path src = dir / "src";
  fs::create_directories(src / "sub");
  test::WriteFileBytes(src / "a.txt", "alpha");
  test::WriteFileBytes(src / "sub" / "b.txt", std::string(20000, 'b'));
  test::WriteFileBytes(src / "sub" / "c.txt", "gamma");
  const std::string pristine = (dir / "pristine.qvd").string();
  ASSERT_EQ(RunCli({"container", "add", pristine, src.string(), "--password", "", "--level", "zlibFastest"}).exitCode,
            0);
  auto r = RunCli({"container", "ls", pristine});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");

  struct Damage {
    const char* what;
    std::string entry;  // the entry named on stderr
    std::function<void(const std::string&)> apply;
  };
  const std::vector<Damage> damages{
      {"a flipped byte in the file's first data page (its stream header)", "\\src\\sub\\c.txt",
       [](const std::string& m) {
         std::string bytes = test::ReadFileBytes(m);
         bytes[static_cast<size_t>(FirstDataPageOffset(m, "\\src\\sub\\c.txt") + 8)] ^= 0x20;
         test::WriteFileBytes(m, bytes);
       }},
      {"a page map number out of the container", "\\src\\sub\\b.txt",
       [](const std::string& m) { DamageRecord(m, "\\src\\sub\\b.txt", 0, 0x00100000); }},
      {"a negative stored size", "\\src\\sub\\c.txt",
       [](const std::string& m) { DamageRecord(m, "\\src\\sub\\c.txt", 8, 0x80000000); }},
      {"a folder record that is missing", "\"c.txt\"",
       [](const std::string& m) { DamageRecord(m, "\\src\\sub\\c.txt", 40, 0x00000040); }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    const std::string media = (dir / "damaged.qvd").string();
    fs::copy_file(pristine, media, fs::copy_options::overwrite_existing);
    d.apply(media);
    r = RunCli({"container", "ls", media});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("quillbay-cli: " + media + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(d.entry), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\\src\\a.txt\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\\src\\sub\n"), std::string::npos) << r.out;
    r = RunCli({"container", "ls", media, "--json"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(d.entry), std::string::npos) << r.err;
    const auto listed = nlohmann::json::parse(r.out);
    std::vector<std::string> paths;
    for (const auto& e : listed) paths.push_back(e.at("path").get<std::string>());
    EXPECT_NE(std::find(paths.begin(), paths.end(), "\\src\\a.txt"), paths.end()) << r.out;
  }
}

// --json output is valid JSON for names that are not valid UTF-8: each
// ill-formed byte sequence becomes U+FFFD (as Python's
// bytes.decode("utf-8", "replace")); the text listing keeps the bytes.
TEST(CliContainer, JsonOfNamesThatAreNotUtf8) {
  test::TempDir dir;
  const fs::path src = dir / "src";
  fs::create_directories(src);
  const std::string name =
      "bad\xff\xfe"
      "n\xc3(x\xe2\x82.txt";
  const std::string shown =
      "bad\xEF\xBF\xBD\xEF\xBF\xBD"
      "n\xEF\xBF\xBD(x\xEF\xBF\xBD.txt";
  test::WriteFileBytes(src / name, std::string(3000, 'z'));
  test::WriteFileBytes(src / "tab\there \"quoted\" \x01.txt", "ok");
  const std::string media = (dir / "n.qvd").string();
  ASSERT_EQ(RunCli({"container", "add", media, src.string(), "--password", ""}).exitCode, 0);

  auto r = RunCli({"container", "ls", media});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\\src\\" + name + "\n"), std::string::npos);

  r = RunCli({"container", "ls", media, "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> paths;
  for (const auto& e : nlohmann::json::parse(r.out)) paths.push_back(e.at("path").get<std::string>());
  EXPECT_EQ(paths, (std::vector<std::string>{"\\src", "\\src\\" + shown, "\\src\\tab\there \"quoted\" \x01.txt"}));
  // Python's own parser reads it too, and gives the name as decode("utf-8", "replace") does.
  test::WriteFileBytes(dir / "ls.json", r.out);
  test::WriteFileBytes(dir / "names.py",
                       "import json, sys\n"
                       "names = [e['path'] for e in json.load(open(sys.argv[1], encoding='utf-8'))]\n"
                       "want = '\\\\src\\\\' + bytes.fromhex(sys.argv[2]).decode('utf-8', 'replace')\n"
                       "sys.exit(0 if want in names else 1)\n");
  std::string hex;
  for (unsigned char ch : name) {
    const char* digits = "0123456789abcdef";
    hex += digits[ch >> 4];
    hex += digits[ch & 15];
  }
  const std::string command = "python3 " + (dir / "names.py").string() + " " + (dir / "ls.json").string() + " " + hex;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;

  // The problems of container check name the file too.
  std::string bytes = test::ReadFileBytes(media);
  bytes[static_cast<size_t>(FirstDataPageOffset(media, "\\src\\" + name) + 100)] ^= 0x20;
  test::WriteFileBytes(media, bytes);
  r = RunCli({"container", "check", media, "--json"});
  EXPECT_EQ(r.exitCode, 1);
  const auto report = nlohmann::json::parse(r.out);
  EXPECT_FALSE(report.at("sound").get<bool>());
  ASSERT_FALSE(report.at("problems").empty());
  EXPECT_NE(report.at("problems")[0].get<std::string>().find(shown), std::string::npos) << r.out;
}

// Lists every regular file below `root`, as paths relative to it.
std::set<std::string> FilesBelow(const fs::path& root) {
  std::set<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).string());
  return out;
}

// A stored name that no path can name (another writer's or damage) is reported
// as "invalid name" by every reader, with nothing below it read and nothing
// written for it; names that are merely unusual stay readable.
TEST(CliContainer, DamagedNamesAreReportedAndNeverFollowed) {
  test::TempDir dir;
  const fs::path src = dir / "src";
  fs::create_directories(src / "sub" / "deep");
  test::WriteFileBytes(src / "a.txt", "alpha");
  test::WriteFileBytes(src / "sub" / "b.txt", "bravo");
  test::WriteFileBytes(src / "sub" / "deep" / "c.txt", "charlie");
  const std::string media = (dir / "n.qvd").string();
  auto cli = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--data-dir", (dir / "data").string(), "container"});
    return RunCli(args);
  };
  // Without a container password: the test rewrites a record itself.
  ASSERT_EQ(cli({"add", media, src.string(), "--password", ""}).exitCode, 0);
  const std::string pristine = test::ReadFileBytes(media);

  struct Case {
    std::string name;
    bool valid;
  };
  // "..\src" names src itself again, ".." the root: a listing that followed them
  // would never end.
  const Case cases[] = {{"..", false},  {".", false},  {"", false}, {"..\\src", false},
                        {"a/b", false}, {"...", true}, {"C:", true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\"");
    test::WriteFileBytes(media, pristine);
    {
      // The record is rewritten as it is: the path functions would refuse the name.
      TSingleFileSystem fs(media, fmOpenReadWrite, "", "", "", TSFSCompressionLevel::sfsNone);
      const int32_t i = fs.DIR().FindItem("\\src\\sub");
      ASSERT_GE(i, 0);
      TDIRRecord rec = fs.DIR().ReadItem(i);
      rec.FileName = c.name;
      fs.DIR().WriteItem(i, rec);
      fs.Commit();
    }
    const std::string reported = "\\src\\" + c.name + ": invalid name";

    auto r = cli({"ls", media});
    EXPECT_EQ(r.exitCode, c.valid ? 0 : 1) << r.err;
    EXPECT_NE(r.out.find("\\src\\a.txt"), std::string::npos) << r.out;
    if (c.valid) {
      EXPECT_NE(r.out.find("\\src\\" + c.name + "\\deep\\c.txt"), std::string::npos) << r.out;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(media + ": " + reported), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find("b.txt"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("c.txt"), std::string::npos) << r.out;
    }

    // Nothing lands beside the target folder, and nothing for the damaged entry.
    const fs::path box = dir / ("box" + std::to_string(n++));
    r = cli({"extract", media, (box / "out").string()});
    EXPECT_EQ(r.exitCode, c.valid ? 0 : 1) << r.err;
    std::set<std::string> expected = {"out/src/a.txt"};
    if (c.valid) {
      expected.insert({"out/src/" + c.name + "/b.txt", "out/src/" + c.name + "/deep/c.txt"});
    } else {
      EXPECT_NE(r.err.find(media + ": " + reported), std::string::npos) << r.err;
    }
    EXPECT_EQ(FilesBelow(box), expected);
    EXPECT_EQ(test::ReadFileBytes(box / "out" / "src" / "a.txt"), "alpha");

    r = cli({"check", media});
    EXPECT_EQ(r.exitCode, c.valid ? 0 : 1) << r.out;
    if (!c.valid) EXPECT_NE(r.out.find(reported), std::string::npos) << r.out;
  }
}

// A multi-part media file whose chain names a part that is gone cannot be read:
// the message names that part file and the media file.
TEST(CliContainer, AMissingPartFileIsNamed) {
  test::TempDir dir;
  std::mt19937 rng(11);
  std::string noise(300000, '\0');
  for (auto& ch : noise) ch = static_cast<char>(rng());
  fs::create_directories(dir / "src");
  test::WriteFileBytes(dir / "src" / "noise.bin", noise);
  const std::string media = (dir / "p.qvd").string();
  auto cli = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--data-dir", (dir / "data").string(), "container"});
    return RunCli(args);
  };
  ASSERT_EQ(cli({"create", media, "--level", "sfsNone", "--part-size", "100000"}).exitCode, 0);
  ASSERT_EQ(cli({"add", media, (dir / "src").string()}).exitCode, 0);
  std::vector<std::string> parts = {media};
  for (int k = 1; fs::exists(media + std::to_string(k)); ++k) parts.push_back(media + std::to_string(k));
  ASSERT_GE(parts.size(), 4u);

  for (const std::string& gone : {parts[2], parts.back()}) {
    SCOPED_TRACE(gone);
    const std::string kept = test::ReadFileBytes(gone);
    fs::remove(gone);
    auto r = cli({"ls", media});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("'" + gone + "'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(media), std::string::npos) << r.err;
    r = cli({"check", media});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("'" + gone + "'"), std::string::npos) << r.out;
    test::WriteFileBytes(gone, kept);
  }
  EXPECT_EQ(cli({"check", media}).exitCode, 0);
}

}  // namespace
}  // namespace qb
