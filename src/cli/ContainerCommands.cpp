// quillbay-cli container ...: the raw container tool (create, add, ls, cat,
// extract, rm, check).
//
// The container password comes from, first to last: --password, the first line
// of standard input (--password-stdin), the environment variable
// QUILLBAY_MEDIA_PASSWORD (when not empty), the data folder's MediaPassword
// setting (config.dat, read only when a container needs a password). So a
// container the program wrote opens without typing its password, and one that
// create or add makes opens in the program. A file's own password: --file-password,
// else QUILLBAY_FILE_PASSWORD.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Json.h"
#include "container/BlockFeeder.h"
#include "container/Compaction.h"
#include "container/ContainerCheck.h"
#include "container/DIRArray.h"
#include "container/DIRManager.h"
#include "container/MediaJournal.h"
#include "container/SFSHugeFile.h"
#include "container/SFSError.h"
#include "container/SFSFileStream.h"
#include "container/SFSTime.h"
#include "container/SingleFileSystem.h"
#include "container/StorageEnv.h"
#include "engine/media/DiskWriter.h"
#include "engine/media/BackupMedia.h"
#include "model/MediaKey.h"
#include "model/Messages.h"
#include "model/Utils.h"
#include "platform/Platform.h"
#include "platform/Utf8.h"

namespace qb::cli {

namespace {

namespace fs = std::filesystem;
using L = TSFSCompressionLevel;

constexpr size_t kCopyChunk = 1 << 20;

const char* const kLevelNames[] = {"sfsNone", "zlibFastest", "zlibNormal",  "ppmNormal",  "ppmMax",
                                   "zlibMax", "ppmFastest",  "bzipFastest", "bzipNormal", "bzipMax"};

// A level by name or ordinal; throws CLI::ValidationError (usage) otherwise.
L ParseLevel(const std::string& text) {
  for (int i = 0; i < 10; ++i)
    if (text == kLevelNames[i] || text == std::to_string(i)) return static_cast<L>(i);
  throw CLI::ValidationError("--level", "unknown compression level '" + text + "'");
}

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The command line's global options (main's, alive as long as the commands).
const GlobalOptions* g_global = nullptr;

// Held by a reading command from its open to the end of the process: backups and
// restores of other programs wait meanwhile, as the command waited for them.
platform::TFileTryLock& ReadLock() {
  static platform::TFileTryLock lock;
  return lock;
}

constexpr const char* kMediaPasswordVariable = "QUILLBAY_MEDIA_PASSWORD";
constexpr const char* kFilePasswordVariable = "QUILLBAY_FILE_PASSWORD";

// The value of an environment variable, or nullptr when it is unset or empty.
const char* NonEmptyVariable(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

std::string ReadPasswordLine() {
  std::string line;
  if (!std::getline(std::cin, line)) throw Failure("--password-stdin: no password on standard input");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The container password of one command and where it came from (for the
// message when it does not open the container).
class ContainerPassword {
 public:
  // From the command line or the environment; the setting is read when first needed.
  ContainerPassword(const CLI::Option* passwordOption, const std::string& password, bool fromStdin) {
    if (passwordOption && passwordOption->count() > 0) {
      m_value = password;
      m_source = "given with --password";
    } else if (fromStdin) {
      m_value = ReadPasswordLine();
      m_source = "read from standard input";
    } else if (const char* env = NonEmptyVariable(kMediaPasswordVariable)) {
      m_value = env;
      m_source = std::string("from ") + kMediaPasswordVariable;
    } else {
      m_fromSetting = true;
    }
  }

  // The password for a new container.
  const std::string& ForCreating() {
    Resolve();
    return m_value;
  }

  // The password for the existing container `media`: one that opens it, else
  // Failure naming where the password came from. A container without a
  // password needs none (and the setting is then not read).
  std::string ForOpening(const std::string& media) {
    if (m_fromSetting && !m_resolved && TSingleFileSystem::CheckPassword(media, "")) return "";
    Resolve();
    if (!TSingleFileSystem::CheckPassword(media, m_value) && ParseKdfQuestion(TSingleFileSystem::QuestionOf(media)))
      throw Failure(std::string("the media file is encrypted with its job's password: give its container password "
                                "with --password-stdin, --password or ") +
                    kMediaPasswordVariable +
                    " (`quillbay-cli media key MEDIA --password-stdin` derives it from "
                    "the job's password)");
    if (!TSingleFileSystem::CheckPassword(media, m_value))
      throw Failure("wrong container password (" + m_source +
                    (m_fromSetting ? "; give the media file's password with --password-stdin, --password or " +
                                         std::string(kMediaPasswordVariable) + ")"
                                   : ")"));
    return m_value;
  }

 private:
  void Resolve() {
    if (!m_fromSetting || m_resolved) return;
    auto manager = OpenManager(*g_global);
    m_value = manager->MediaPassword;
    m_source = "the MediaPassword setting of " + manager->ConfigFileName.string();
    m_resolved = true;
  }

  std::string m_value;
  std::string m_source;
  bool m_fromSetting = false;
  bool m_resolved = false;
};

// A file's own password: --file-password, else QUILLBAY_FILE_PASSWORD, else none.
std::string FilePassword(const CLI::Option* option, const std::string& value) {
  if (option && option->count() > 0) return value;
  const char* env = NonEmptyVariable(kFilePasswordVariable);
  return env ? env : "";
}

// Opens a container. A reader first waits for the media file's lock and returns
// the file to its last committed state when an interrupted run left it changed;
// a writer (REQUIRES: LockForChange) does that while opening.
std::unique_ptr<TSingleFileSystem> OpenMedia(const std::string& media, ContainerPassword& password, bool write) {
  bool rolledBack = false;
  if (!write) {
    WaitWhileMediaInUse(*g_global, [&] {
      if (!TryLockMedia(ReadLock(), media)) throw EMediaInUse(media);
    });
    rolledBack = RollBackMediaJournal(media, TStorageEnv::Disk());
  }
  auto c = std::make_unique<TSingleFileSystem>(media, write ? fmOpenReadWrite : (fmOpenRead | fmShareDenyNone),
                                               password.ForOpening(media), "", "", L::sfsNone);
  if (rolledBack || c->RolledBack()) std::cerr << media << ": " << msg::MediaRolledBack << "\n";
  // A wrong file password is never prompted for: the file is skipped.
  c->OnPassword = [](TSingleFileSystem*, const std::string&, std::string&, bool&) {};
  return c;
}

// A command that changes a container keeps backups and restores of other
// processes away meanwhile (and does not start while one runs).
void LockForChange(platform::TFileTryLock& lock, const std::string& media) {
  if (!TryLockMedia(lock, media)) throw Failure("the file is in use by another backup or restore");
}

constexpr const char* kBeforeRepair = ".before-repair";

std::string Normalize(std::string path) {
  for (char& ch : path)
    if (ch == '/') ch = '\\';
  if (path.empty() || path[0] != '\\') path.insert(path.begin(), '\\');
  while (path.size() > 1 && path.back() == '\\') path.pop_back();
  return path;
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "\\" ? "\\" + name : folder + "\\" + name;
}

std::string LocalIso(int64_t fileTime) {
  const std::time_t t = static_cast<std::time_t>(FileTimeToUnix(fileTime));
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

// Copies disk files into a container. The last block of each file is
// compressed on the worker pool while the next files are read: up to kWindow
// files stay open until their last block is stored.
// Copies disk files and folders into a container: the folders are made and the
// files listed first, then the files are stored in that order while a feeder
// reads and packs the next ones on other threads.
class Adder {
 public:
  Adder(TSingleFileSystem& c, L level, const std::string& filePassword)
      : m_c(c), m_level(level), m_filePassword(filePassword), m_buf(kCopyChunk) {}

  void Tree(const fs::path& source, const std::string& target) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(source, ec);
    if (fs::is_directory(st)) {
      if (!m_c.ForceDirectories(target)) throw Failure(target + ": cannot create the folder in the container");
      for (const auto& e : platform::ListDirectory(source)) Tree(source / e.name, Join(target, e.name));
    } else if (fs::is_regular_file(st)) {
      m_files.push_back({source, target});
    } else if (!fs::exists(st)) {
      throw Failure(source.string() + ": no such file or folder");
    }
    // Other kinds (links, devices, sockets) are not stored.
  }

  // Stores the files the trees listed.
  void Finish() {
    const L effective = m_level != L::sfsNone ? m_level : m_c.DefaultCompressionLevel();
    std::unique_ptr<TBlockFeeder> feeder;
    if (effective != L::sfsNone && !m_files.empty()) {
      std::vector<std::string> paths;
      for (const auto& f : m_files) paths.push_back(f.source.string());
      feeder = std::make_unique<TBlockFeeder>(effective, std::move(paths));
    }
    for (const auto& f : m_files) File(feeder.get(), f.source, f.target);
    m_files.clear();
  }

 private:
  struct Planned {
    fs::path source;
    std::string target;
  };

  void File(TBlockFeeder* feeder, const fs::path& source, const std::string& target) {
    auto s = std::make_unique<TSFSFileStream>(&m_c, target, kModeCreate, m_filePassword, "", "", m_level);
    int64_t size = 0;
    if (feeder && feeder->Begin(source.string(), size)) {
      for (;;) {
        std::shared_ptr<TPackedBlock> block;
        try {
          block = feeder->Next();
        } catch (const std::runtime_error& e) {
          throw Failure(e.what());
        }
        if (!block) break;
        const auto n = static_cast<int32_t>(block->plain.size());
        if (!s->WritePacked(block, feeder->Level()) && s->Write(block->plain.data(), n) != n)
          throw Failure(target + ": write failed");
      }
    } else {
      const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) throw Failure(source.string() + ": " + platform::LastErrorText());
      struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
      } closer{fd};
      while (true) {
        const ssize_t n = ::read(fd, m_buf.data(), m_buf.size());
        if (n < 0) throw Failure(source.string() + ": " + platform::LastErrorText());
        if (n == 0) break;
        if (s->Write(m_buf.data(), static_cast<int32_t>(n)) != n) throw Failure(target + ": write failed");
      }
    }
    s->Flush();
    s.reset();
    m_c.FileSetAttr(target, platform::FileAttributes(source) & (faReadOnly | faHidden | faArchive));
  }

  TSingleFileSystem& m_c;
  L m_level;
  std::string m_filePassword;
  std::vector<uint8_t> m_buf;
  std::vector<Planned> m_files;
};

int Create(const std::string& media, ContainerPassword& password, const std::string& level, int64_t partSize) {
  platform::TFileTryLock lock;
  LockForChange(lock, media);
  TSingleFileSystem c(media, kModeCreate, password.ForCreating(), "", "",
                      level.empty() ? L::zlibNormal : ParseLevel(level), partSize > 0 ? partSize : -1);
  c.Commit();
  return kOk;
}

int Add(const std::string& media, const std::vector<std::string>& sources, const std::string& to,
        const std::string& level, ContainerPassword& password, const std::string& filePassword) {
  platform::TFileTryLock lock;
  LockForChange(lock, media);
  std::unique_ptr<TSingleFileSystem> c;
  if (fs::exists(media))
    c = OpenMedia(media, password, true);
  else
    c = std::make_unique<TSingleFileSystem>(media, kModeCreate, password.ForCreating(), "", "",
                                            level.empty() ? L::zlibNormal : ParseLevel(level));
  // All or nothing: a source that cannot be stored leaves the media file as it was.
  try {
    const L lvl = level.empty() ? c->DefaultCompressionLevel() : ParseLevel(level);
    const std::string folder = Normalize(to);
    if (folder != "\\" && !c->ForceDirectories(folder)) throw Failure(folder + ": cannot create the folder");
    Adder adder(*c, lvl, filePassword);
    for (const std::string& src : sources) {
      fs::path p = fs::path(src).lexically_normal();
      std::string name = p.filename().string();
      if (name.empty()) name = p.parent_path().filename().string();
      if (name.empty() || name == "." || name == "..") name = fs::absolute(p).lexically_normal().filename().string();
      adder.Tree(p, Join(folder, name));
    }
    adder.Finish();
    c->Commit();
  } catch (...) {
    c->Rollback();
    throw;
  }
  return kOk;
}

struct Entry {
  std::string path;
  int32_t index;
  TDIRRecord rec;
};

// Walks `folder` depth first, each folder's entries before the entries below
// them. An entry whose record cannot be read, and a folder that cannot be
// searched, is left out and described in `problems` ("PATH: what"); so is an
// entry with a damaged name, and nothing below it is read.
void Collect(TSingleFileSystem& c, const std::string& folder, std::vector<Entry>& out,
             std::vector<std::string>& problems) {
  TSearchRec sr;
  std::vector<Entry> here;
  int r = c.FindFirst(folder == "\\" ? "\\*" : folder + "\\*", faAnyFile, sr);
  for (; r == 0; r = c.FindNext(sr)) {
    const std::string path = Join(folder, sr.Name);
    if (sr.InvalidName) {
      problems.push_back(path + ": " + sfspath::kInvalidName);
      continue;
    }
    try {
      here.push_back({path, sr.Index, c.DIR().ReadItem(sr.Index)});
    } catch (const std::exception& e) {
      problems.push_back(path + ": damaged directory record: " + e.what());
    }
  }
  c.FindClose(sr);
  if (r != -5) problems.push_back(folder + ": the folder cannot be searched (error " + std::to_string(r) + ")");
  for (auto& e : here) {
    out.push_back(e);
    if (e.rec.IsDirectory != 0) Collect(c, e.path, out, problems);
  }
}

// Every entry below `folder`. From the root, the live records the walk did not
// reach (their folder record is missing, deleted, no folder, or they form a
// loop) are damage too: they are described in `problems`.
std::vector<Entry> CollectTree(TSingleFileSystem& c, const std::string& folder, std::vector<std::string>& problems) {
  std::vector<Entry> entries;
  Collect(c, folder, entries, problems);
  if (folder != "\\") return entries;
  const TDIRArray& items = c.DIR().Items();
  std::vector<bool> reached(static_cast<size_t>(items.Count()), false);
  for (const Entry& e : entries)
    if (e.index >= 0 && e.index < items.Count()) reached[static_cast<size_t>(e.index)] = true;
  // Below a damaged name (reported by that name) nothing is reached either.
  auto belowDamagedName = [&](int32_t index) {
    for (int32_t steps = 0; index >= 0 && index < items.Count() && steps <= items.Count(); ++steps) {
      const TDIRRecord& rec = items.Item(index);
      if (!sfspath::IsValidName(rec.FileName)) return true;
      index = rec.ParentID;
    }
    return false;
  };
  for (int32_t i = 0; i < items.Count(); ++i) {
    const TDIRRecord& rec = items.Item(i);
    if (rec.Deleted != 0 || reached[static_cast<size_t>(i)] || belowDamagedName(i)) continue;
    problems.push_back("record " + std::to_string(i) + " (\"" + rec.FileName +
                       "\"): damaged directory record: not reachable from the root (its folder record is " +
                       std::to_string(rec.ParentID) + ")");
  }
  return entries;
}

// What makes a record's entry unreadable whatever its pages hold, or "".
std::string RecordProblem(const TDIRRecord& rec) {
  if (rec.IsDirectory != 0)
    return rec.FirstMapPageNo != -1 ? "damaged directory record: a folder that holds pages" : "";
  if (rec.Size < 0) return "damaged directory record: negative stored size " + std::to_string(rec.Size);
  if (rec.Size > 0 && rec.FirstMapPageNo == -1)
    return "damaged directory record: " + std::to_string(rec.Size) + " stored bytes but no page map";
  return "";
}

// Lists the entries below `dir`. An entry that cannot be read (a damaged
// directory record, a file whose stream does not open) is damage: it is
// described on stderr, naming the media file and the entry, the listing goes
// on, and the command fails (kFailed). A file with its own password that was
// not given has no size (null), which is no damage.
int List(const std::string& media, const std::string& dir, ContainerPassword& password, const std::string& filePassword,
         bool json) {
  auto c = OpenMedia(media, password, false);
  const std::string folder = Normalize(dir);
  if (folder != "\\") {
    const int32_t i = c->DIR().FindItem(folder);
    if (i < 0 || c->DIR().ReadItem(i).IsDirectory == 0) throw Failure(folder + ": no such folder in the container");
  }
  std::vector<std::string> problems;
  const std::vector<Entry> entries = CollectTree(*c, folder, problems);
  auto report = [&](const std::string& problem) { std::cerr << "quillbay-cli: " << media << ": " << problem << "\n"; };
  for (const std::string& p : problems) report(p);
  bool damaged = !problems.empty();
  Json list = Json::array();
  for (const Entry& e : entries) {
    const bool isDir = e.rec.IsDirectory != 0;
    std::optional<int64_t> size;
    if (isDir) size = 0;
    if (const std::string problem = RecordProblem(e.rec); !problem.empty()) {
      report(e.path + ": " + problem);
      damaged = true;
      size.reset();
    } else if (!isDir) {
      try {
        if (e.rec.Encrypted == 0 || c->DIR().CheckItemPassword(e.path, filePassword)) {
          TSFSAdvancedFileStream s(c.get(), e.path, fmOpenRead, e.rec.Encrypted != 0 ? filePassword : "", "", "",
                                   L::sfsNone);
          size = s.GetSize();
        }
      } catch (const std::exception& ex) {
        report(e.path + ": " + ex.what());
        damaged = true;
      }
    }
    if (json) {
      Json item;
      item["path"] = e.path;
      item["type"] = isDir ? "dir" : "file";
      item["size"] = size ? Json(*size) : Json(nullptr);
      item["stored"] = e.rec.Size;
      item["attr"] = e.rec.Attr;
      item["encrypted"] = e.rec.Encrypted != 0;
      item["modified"] = LocalIso(e.rec.LastWriteTime);
      list.push_back(std::move(item));
    } else {
      std::cout << (isDir ? 'd' : '-') << (e.rec.Encrypted != 0 ? 'e' : '-') << "  "
                << (size ? std::to_string(*size) : "null") << "  " << e.rec.Size << "  "
                << LocalIso(e.rec.LastWriteTime) << "  " << e.path << "\n";
    }
  }
  if (json) std::cout << JsonText(list) << "\n";
  return damaged ? kFailed : kOk;
}

std::unique_ptr<TSFSFileStream> OpenForReading(TSingleFileSystem& c, const std::string& path,
                                               const std::string& filePassword) {
  const int32_t i = c.DIR().FindItem(path);
  if (i < 0) throw Failure(path + ": no such file in the container");
  const TDIRRecord rec = c.DIR().ReadItem(i);
  if (rec.IsDirectory != 0) throw Failure(path + ": is a folder");
  if (rec.Encrypted != 0 && !c.DIR().CheckItemPassword(path, filePassword))
    throw Failure(path + ": the file has its own password and " +
                  (filePassword.empty()
                       ? "none was given (--file-password or " + std::string(kFilePasswordVariable) + ")"
                       : std::string("the one given is wrong")));
  return std::make_unique<TSFSFileStream>(&c, path, fmOpenRead, filePassword);
}

int Cat(const std::string& media, const std::string& path, ContainerPassword& password,
        const std::string& filePassword) {
  auto c = OpenMedia(media, password, false);
  const std::string p = Normalize(path);
  try {
    auto s = OpenForReading(*c, p, filePassword);
    std::vector<uint8_t> buf(kCopyChunk);
    for (int32_t n; (n = s->Read(buf.data(), static_cast<int32_t>(buf.size()))) > 0;)
      if (std::fwrite(buf.data(), 1, static_cast<size_t>(n), stdout) != static_cast<size_t>(n))
        throw Failure("cannot write to standard output");
  } catch (const ESFSError& e) {
    throw Failure(p + ": " + e.what());
  }
  std::fflush(stdout);
  return kOk;
}

// A stored name as a disk name: UTF-8 as it is, anything else read as
// Windows-1252; longer than a disk name allows (255 bytes): cut on a character
// boundary. Names that would leave the target folder are refused.
std::string DiskName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    throw Failure("the stored name \"" + name + "\" cannot be a file name here");
  return platform::CutUtf8(platform::StoredNameAsUtf8(name), 255);
}

int Extract(const std::string& media, const std::string& outDir, ContainerPassword& password,
            const std::string& filePassword) {
  auto c = OpenMedia(media, password, false);
  std::vector<std::string> problems;
  const std::vector<Entry> entries = CollectTree(*c, "\\", problems);
  int result = kOk;
  for (const std::string& p : problems) {
    std::cerr << "quillbay-cli: " << media << ": " << p << "\n";
    result = kFailed;
  }
  std::error_code ec;
  fs::create_directories(outDir, ec);
  if (ec) throw Failure(outDir + ": " + ec.message());
  // Files are written by a thread of their own, each to a temporary file
  // that replaces its target once complete, while the next ones are read.
  TDiskWriter writer(true);
  // Streams of the next files are opened ahead and start decompressing their
  // first blocks on the worker pool while the current file is written out.
  constexpr size_t kWindow = 3;
  std::deque<std::pair<size_t, std::unique_ptr<TSFSFileStream>>> ahead;
  size_t nextToOpen = 0;
  auto openAhead = [&](size_t upTo) {
    for (; nextToOpen < entries.size() && nextToOpen <= upTo; ++nextToOpen) {
      const Entry& n = entries[nextToOpen];
      if (n.rec.IsDirectory != 0) continue;
      try {
        auto s = OpenForReading(*c, n.path, filePassword);
        s->Prefetch();
        ahead.emplace_back(nextToOpen, std::move(s));
      } catch (const std::exception&) {
        // Reported when the file's turn comes.
      }
    }
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    try {
      // The disk path from the stored names, component by component.
      fs::path target = outDir;
      size_t pos = 1;
      while (pos <= e.path.size()) {
        const size_t end = std::min(e.path.find('\\', pos), e.path.size());
        target /= DiskName(e.path.substr(pos, end - pos));
        pos = end + 1;
      }
      if (e.rec.IsDirectory != 0) {
        fs::create_directories(target, ec);
        if (ec) throw Failure(target.string() + ": " + ec.message());
        continue;
      }
      openAhead(i + kWindow);
      std::unique_ptr<TSFSFileStream> s;
      while (!ahead.empty() && ahead.front().first < i) ahead.pop_front();
      if (!ahead.empty() && ahead.front().first == i) {
        s = std::move(ahead.front().second);
        ahead.pop_front();
      } else {
        s = OpenForReading(*c, e.path, filePassword);
      }
      // A second file for the same target waits until the first one is on disk.
      if (writer.Pending(target.string())) writer.Drain();
      const bool replacing = fs::exists(target, ec);
      writer.QueueFile(
          target.string(), replacing, false, {}, s->GetSize(),
          [&](uint8_t* data, size_t n) {
            size_t got = 0;
            for (int32_t k; got < n && (k = s->Read(data + got, static_cast<int32_t>(n - got))) > 0;)
              got += static_cast<size_t>(k);
            return got;
          },
          "the stored file is shorter than its size");
    } catch (const std::exception& ex) {
      std::cerr << "quillbay-cli: " << media << ": " << e.path << ": " << ex.what() << "\n";
      result = kFailed;
    }
  }
  writer.Drain();
  for (const std::string& error : writer.TakeErrors()) {
    std::cerr << "quillbay-cli: " << media << ": " << error << "\n";
    result = kFailed;
  }
  return result;
}

int Remove(const std::string& media, const std::string& path, ContainerPassword& password) {
  platform::TFileTryLock lock;
  LockForChange(lock, media);
  auto c = OpenMedia(media, password, true);
  const std::string p = Normalize(path);
  if (p == "\\") throw Failure("the root cannot be removed");
  if (!c->FileExists(p)) throw Failure(p + ": no such file or folder in the container");
  if (!c->DeleteFile(p)) throw Failure(p + ": cannot be removed");
  c->Commit();
  return kOk;
}

int Check(const std::string& media, ContainerPassword& password, const std::string& filePassword, bool json) {
  std::unique_ptr<TSingleFileSystem> c;
  TCheckReport report;
  try {
    c = OpenMedia(media, password, false);
    report = CheckContainer(*c, filePassword);
  } catch (const std::exception& e) {
    report.Problems.push_back(std::string("cannot open: ") + e.what());
  }
  if (json) {
    Json out;
    out["sound"] = report.Sound();
    out["files"] = report.Files;
    out["folders"] = report.Folders;
    out["blocks"] = report.Blocks;
    out["pages_in_use"] = report.PagesInUse;
    out["problems"] = report.Problems;
    out["unchecked"] = report.Unchecked;
    std::cout << JsonText(out) << "\n";
  } else {
    for (const auto& p : report.Problems) std::cout << media << ": " << p << "\n";
    for (const auto& p : report.Unchecked)
      std::cerr << media << ": " << p << ": blocks not checked (own password not given)\n";
  }
  return report.Sound() ? kOk : kFailed;
}

int Compact(const std::string& media, ContainerPassword& password) {
  platform::TFileTryLock lock;
  LockForChange(lock, media);
  if (!fs::exists(media)) throw Failure("no such file");
  const std::string pw = password.ForOpening(media);
  {
    if (RollBackMediaJournal(media, TStorageEnv::Disk())) std::cerr << media << ": " << msg::MediaRolledBack << "\n";
    TSingleFileSystem c(media, fmOpenRead | fmShareDenyNone, pw, "", "", L::sfsNone);
    const TMediaSpace space = MeasureSpace(c);
    if (space.AlreadyCompact()) {
      std::cout << media << ": already compact ("
                << FormatSize(static_cast<uint64_t>(space.FreePages()) * c.PageFile().Header.PageSize)
                << " free); nothing was changed.\n";
      return kOk;
    }
  }
  TRewriteOptions options;
  options.Progress = TerminalProgress("Compacting");
  const TRewriteResult r = CompactMedia(media, pw, options);
  if (r.RolledBack) std::cerr << media << ": " << msg::MediaRolledBack << "\n";
  std::cout << media << ": compacted from " << FormatSize(static_cast<uint64_t>(r.OldSize)) << " to "
            << FormatSize(static_cast<uint64_t>(r.NewSize)) << " (" << r.Files << " files, " << r.Folders
            << " folders).\n";
  if (r.Unreachable > 0)
    std::cout << media << ": " << r.Unreachable
              << " entries that no folder of the media file leads to were dropped with their pages.\n";
  return kOk;
}

// Copies every part file of the media aside ("<part>.before-repair"), durably,
// refusing to overwrite an earlier copy.
std::string CopyAside(const std::string& media) {
  std::vector<std::string> parts = TSFSHugeFile::ChainFiles(media, TStorageEnv::Disk());
  if (parts.empty()) parts.push_back(media);
  for (const std::string& part : parts)
    if (fs::exists(part + kBeforeRepair))
      throw Failure(part + kBeforeRepair + " exists already (an earlier repair's copy): move it away first");
  for (const std::string& part : parts) {
    const std::string copy = part + kBeforeRepair;
    std::error_code ec;
    fs::copy_file(part, copy, fs::copy_options::none, ec);
    if (ec) throw Failure("cannot copy " + part + " to " + copy + ": " + ec.message());
    const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!synced) throw Failure("cannot make the copy " + copy + " durable: " + platform::LastErrorText());
  }
  if (!TStorageEnv::Disk().SyncFolderOf(media))
    throw Failure("cannot make the copy of " + media + " durable: " + platform::LastErrorText());
  return media + kBeforeRepair;
}

// check --repair: a sound media file is left alone; otherwise it is copied aside
// and written anew without its damage (Compaction.h).
int Repair(const std::string& media, ContainerPassword& password, const std::string& filePassword) {
  platform::TFileTryLock lock;
  LockForChange(lock, media);
  if (!fs::exists(media)) throw Failure("no such file");
  const std::string pw = password.ForOpening(media);
  if (RollBackMediaJournal(media, TStorageEnv::Disk())) std::cerr << media << ": " << msg::MediaRolledBack << "\n";
  TCheckReport before;
  {
    TSingleFileSystem c(media, fmOpenRead | fmShareDenyNone, pw, "", "", L::sfsNone);
    before = CheckContainer(c, filePassword);
  }
  if (before.Sound()) {
    std::cout << media << ": sound; nothing to repair.\n";
    return kOk;
  }
  for (const auto& p : before.Problems) std::cout << media << ": " << p << "\n";
  const std::string copy = CopyAside(media);
  std::cout << media << ": the damaged media file was copied to " << copy << ".\n";
  TRewriteOptions options;
  options.LeaveOutDamaged = true;
  options.FilePassword = filePassword;
  options.Progress = TerminalProgress("Repairing");
  const TRewriteResult r = RewriteMedia(media, pw, options);
  for (const std::string& line : r.LeftOut) std::cout << media << ": taken out: " << line << "\n";
  if (r.Unreachable > 0) std::cout << media << ": taken out: " << r.Unreachable << " entries that no folder leads to\n";
  TCheckReport after;
  {
    TSingleFileSystem c(media, fmOpenRead | fmShareDenyNone, pw, "", "", L::sfsNone);
    after = CheckContainer(c, filePassword);
  }
  for (const auto& p : after.Problems) std::cout << media << ": still damaged: " << p << "\n";
  if (!after.Sound()) return kFailed;
  std::cout << media << ": repaired (" << FormatSize(static_cast<uint64_t>(r.OldSize)) << " -> "
            << FormatSize(static_cast<uint64_t>(r.NewSize)) << ")"
            << (r.LeftOut.empty() && r.Unreachable == 0 ? "; no entry was lost" : "; the entries above were lost")
            << ".\n";
  // Entries taken out are data the media file no longer holds: not a plain success.
  return r.LeftOut.empty() && r.Unreachable == 0 ? kOk : kFailed;
}

// Runs a command body; failures print "quillbay-cli: MEDIA: message" and give 1.
template <typename F>
int Guard(const std::string& media, F&& body) {
  try {
    return body();
  } catch (const CLI::ValidationError&) {
    throw;
  } catch (const std::exception& e) {
    std::cerr << "quillbay-cli: " << media << ": " << e.what() << "\n";
    return kFailed;
  }
}

}  // namespace

std::function<bool(int64_t done, int64_t total)> TerminalProgress(const char* what) {
  if (::isatty(STDERR_FILENO) != 1) return {};
  return [what, shown = -1](int64_t done, int64_t total) mutable {
    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    if (percent != shown) {
      shown = percent;
      std::fprintf(stderr, "\r%s %3d%%", what, percent);
      if (done >= total) std::fputc('\n', stderr);
    }
    return true;
  };
}

void AddContainerCommands(CLI::App& app, const GlobalOptions& global, int& exitCode) {
  g_global = &global;
  auto* group = app.add_subcommand("container", "Work on the contents of a media file (raw container tool)");
  group->require_subcommand(1);
  // Inherited by the container commands added below.
  group->footer(std::string("Container password, the first one given of: --password, --password-stdin, $") +
                kMediaPasswordVariable +
                " (when not empty), the MediaPassword setting in config.dat of the data folder (--data-dir). "
                "So a media file the program wrote opens without a password given, and create (and add, when it "
                "makes the media file) give the new file that password, so that the program opens it. A media "
                "file without a password needs none: the setting is then not read.\n"
                "A file's own password: --file-password, else $" +
                kFilePasswordVariable + " (when not empty).\n\n" + kExitCodesHelp);

  struct Options {
    std::string media, path, to, level, password, filePassword, outDir;
    std::vector<std::string> sources;
    int64_t partSize = -1;
    bool json = false;
    bool repair = false;
    bool passwordStdin = false;
    // The subcommand's --password and --file-password (given or not).
    const CLI::Option* passwordOption = nullptr;
    const CLI::Option* filePasswordOption = nullptr;
  };
  auto o = std::make_shared<Options>();

  // --password, --password-stdin (and --file-password) of one subcommand; the
  // option objects are noted when the subcommand is the one parsed.
  auto passwordOptions = [o](CLI::App* cmd, const char* filePasswordText) {
    auto* pw = cmd->add_option("--password", o->password,
                               "Container password, \"\" for none (visible in the process list: prefer "
                               "--password-stdin or $" +
                                   std::string(kMediaPasswordVariable) + ")");
    auto* in = cmd->add_flag("--password-stdin", o->passwordStdin,
                             "Read the container password from the first line of standard input");
    pw->excludes(in);
    CLI::Option* fpw = nullptr;
    if (filePasswordText)
      fpw = cmd->add_option("--file-password", o->filePassword,
                            std::string(filePasswordText) + " (default: $" + kFilePasswordVariable + ")");
    cmd->preparse_callback([o, pw, fpw](size_t) {
      o->passwordOption = pw;
      o->filePasswordOption = fpw;
    });
  };
  // The container password of the parsed subcommand (reads stdin when asked to).
  auto containerPassword = [o] { return ContainerPassword(o->passwordOption, o->password, o->passwordStdin); };
  auto filePassword = [o] { return FilePassword(o->filePasswordOption, o->filePassword); };

  auto* create = group->add_subcommand("create", "Create an empty media file");
  create->add_option("MEDIA", o->media, "Media file")->required();
  passwordOptions(create, nullptr);
  create->add_option("--level", o->level, "Default compression level (name or ordinal)");
  create->add_option("--part-size", o->partSize, "Bytes per part file (default: automatic)");
  create->callback([o, &exitCode, containerPassword] {
    if (!o->level.empty()) ParseLevel(o->level);
    exitCode = Guard(o->media, [&] {
      auto password = containerPassword();
      return Create(o->media, password, o->level, o->partSize);
    });
  });

  auto* add = group->add_subcommand("add", "Copy files and folders into a media file (creating it)");
  add->add_option("MEDIA", o->media, "Media file")->required();
  add->add_option("SRC", o->sources, "Files and folders to add")->required();
  add->add_option("--to", o->to, "Container folder to add below (default: the root)");
  add->add_option("--level", o->level, "Compression level (default: the container's)");
  passwordOptions(add, "Own password of each added file");
  add->callback([o, &exitCode, containerPassword, filePassword] {
    if (!o->level.empty()) ParseLevel(o->level);
    exitCode = Guard(o->media, [&] {
      auto password = containerPassword();
      return Add(o->media, o->sources, o->to, o->level, password, filePassword());
    });
  });

  auto* ls = group->add_subcommand("ls", "List a media file's contents recursively");
  ls->add_option("MEDIA", o->media, "Media file")->required();
  ls->add_option("DIR", o->path, "Container folder (default: the root)");
  passwordOptions(ls, "Own password of files that have one (for their sizes)");
  ls->add_flag("--json", o->json, "Print one JSON array");
  ls->callback([o, &exitCode, containerPassword, filePassword] {
    exitCode = Guard(o->media, [&] {
      auto password = containerPassword();
      return List(o->media, o->path, password, filePassword(), o->json);
    });
  });

  auto* cat = group->add_subcommand("cat", "Write a stored file to standard output");
  cat->add_option("MEDIA", o->media, "Media file")->required();
  cat->add_option("PATH", o->path, "Container path")->required();
  passwordOptions(cat, "The file's own password");
  cat->callback([o, &exitCode, containerPassword, filePassword] {
    exitCode = Guard(o->media, [&] {
      auto password = containerPassword();
      return Cat(o->media, o->path, password, filePassword());
    });
  });

  auto* extract = group->add_subcommand("extract", "Copy everything out of a media file");
  extract->add_option("MEDIA", o->media, "Media file")->required();
  extract->add_option("OUTDIR", o->outDir, "Folder to write into")->required();
  passwordOptions(extract, "Own password of files that have one");
  extract->callback([o, &exitCode, containerPassword, filePassword] {
    exitCode = Guard(o->media, [&] {
      auto password = containerPassword();
      return Extract(o->media, o->outDir, password, filePassword());
    });
  });

  auto* rm = group->add_subcommand("rm", "Delete a file or folder from a media file");
  rm->add_option("MEDIA", o->media, "Media file")->required();
  rm->add_option("PATH", o->path, "Container path")->required();
  passwordOptions(rm, nullptr);
  rm->callback([o, &exitCode, containerPassword] {
    exitCode = Guard(o->media, [&] {
      auto password = containerPassword();
      return Remove(o->media, o->path, password);
    });
  });

  auto* check = group->add_subcommand("check", "Verify every page, block and the allocation of a media file");
  check->add_option("MEDIA", o->media, "Media file")->required();
  passwordOptions(check, "Own password of files that have one");
  auto* json = check->add_flag("--json", o->json, "Print the result as JSON");
  check
      ->add_flag("--repair", o->repair,
                 "Repair a damaged media file: copy it aside (MEDIA.before-repair), then write it anew without "
                 "pages that nothing uses and without the entries that cannot be read, listing them. Exit 0 when "
                 "nothing was lost, 1 when entries were taken out or damage remains")
      ->excludes(json);
  check->callback([o, &exitCode, containerPassword, filePassword] {
    exitCode = Guard(o->media, [&] {
      auto password = containerPassword();
      if (o->repair) return Repair(o->media, password, filePassword());
      return Check(o->media, password, filePassword(), o->json);
    });
  });

  // Not below "container": a media file tool for everyday use, like forget.
  auto* compact = app.add_subcommand(
      "compact", "Write a media file anew without the space that forgotten or deleted sessions left free");
  compact->add_option("MEDIA", o->media, "Media file")->required();
  passwordOptions(compact, nullptr);
  compact->footer(
      "The media file is replaced in one step: if the command is stopped, the media file stays as it "
      "was. Container password as for the container commands (see container --help).\n\n" +
      std::string(kExitCodesHelp));
  compact->callback([o, &exitCode, containerPassword] {
    exitCode = Guard(o->media, [&] {
      auto password = containerPassword();
      return Compact(o->media, password);
    });
  });
}

}  // namespace qb::cli
