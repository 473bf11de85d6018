/*
 * Implements the burner component on top of the xorriso program. Each operation builds an argument
 * list, runs the program through RunChild with packet output on, and parses the tagged lines with
 * the XorrisoOutput helpers into devices, speeds, progress and errors. SetActive must succeed
 * first: it probes the program and claims the single process-wide active slot. After that,
 * GetDevices with SetDevice, or SetImageTarget, picks a target; CreateProject, CreateDir and
 * AddFile collect a project in memory; Burn writes it in one session and may verify and eject.
 * Each public operation records its code and detail in m_result and m_detail through Fail or
 * Succeed, and GetText turns them into a message.
 */
#include "engine/burn/FoxBurnerSDK.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <system_error>

#include "engine/burn/BurnTexts.h"
#include "engine/burn/ChildProcess.h"
#include "engine/burn/XorrisoOutput.h"
#include "platform/Utf8.h"

namespace qb {

namespace fs = std::filesystem;
using burn::MessageLevel;

namespace {

// The one active component of the process.
std::atomic<bool> g_componentActive{false};

// Sector counts reported by the program are turned into bytes with this size: 1000 sectors give
// 2,048,000 bytes.
constexpr int64_t kSectorSize = 2048;
// Volume labels longer than this are cut with platform::CutUtf8 before they reach -volid.
constexpr size_t kMaxVolumeLabel = 32;
constexpr const char* kDefaultProgram = "xorriso";

// Opening the file, not just checking its type, catches files this process cannot read, so Burn
// fails before the program is started.
bool IsReadableRegularFile(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Avoids a double slash at the root: ("/", "a") gives "/a", and ("/d", "a") gives "/d/a".
std::string JoinIsoPath(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Rejects names that would address another folder or break the path: empty, ".", "..", or holding
// a "/" or a NUL.
bool ValidName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Any level other than Error and Warning, including progress updates, counts as information.
TInfoTextLevel InfoLevelOf(MessageLevel level) {
  switch (level) {
    case MessageLevel::Error: return TInfoTextLevel::ilError;
    case MessageLevel::Warning: return TInfoTextLevel::ilWarning;
    default: return TInfoTextLevel::ilInfo;
  }
}

// A text that no file name and no program message will contain by chance.
std::string NewMarker() {
  // Two random numbers make the marker unlikely to occur in file names or program output, so
  // Verify can tell its own -print lines apart.
  std::random_device rd;
  return "@@qb-verify-" + std::to_string(rd()) + "-" + std::to_string(rd());
}

}  // namespace

// Vendor and product are joined by a space and followed by the address in parentheses; with
// neither, the address stands alone. Vendor "V", product "P" and address "/dev/sr0" give "V P
// (/dev/sr0)".
std::string TBurnerDevice::Name() const {
  std::string name = Vendor;
  if (!Product.empty()) name += (name.empty() ? "" : " ") + Product;
  return name.empty() ? Address : name + " (" + Address + ")";
}

// Finds the program and runs it with -version; only a result-channel line starting with "xorriso
// version" is accepted as proof. A missing or unstartable program gives brLibraryNotFound, no
// version line gives brLibraryStructure, and a nonzero exit gives brProgramFailed with the last
// output line as detail.
TBurnerStatus ProbeBurner(const std::string& program) {
  TBurnerStatus status;
  std::string name = program.empty() ? kDefaultProgram : program;
  auto fail = [&](int code, const std::string& detail) {
    status.Code = code;
    std::string text = code == brLibraryNotFound    ? burntext::LibraryNotFound
                       : code == brLibraryStructure ? burntext::LibraryStructure
                                                    : "The burner program failed";
    status.Reason = text + " (" + detail + ")";
    return status;
  };
  std::string path = burn::FindProgram(name);
  if (path.empty()) return fail(brLibraryNotFound, "program \"" + name + "\" not found");
  bool sawVersion = false;
  std::string lastLine;
  auto result = burn::RunChild({path, "-pkt_output", "on", "-version"}, [&](const std::string& line) {
    auto parsed = burn::ParseOutputLine(line);
    if (parsed.channel == 'R' && parsed.text.rfind("xorriso version", 0) == 0) sawVersion = true;
    if (!parsed.text.empty()) lastLine = parsed.text;
  });
  if (!result.started) return fail(brLibraryNotFound, path + ": " + result.error);
  if (!sawVersion) return fail(brLibraryStructure, path + " is not a usable xorriso program");
  if (result.exitCode != 0)
    return fail(brProgramFailed, path + " exited with code " + std::to_string(result.exitCode) +
                                     (lastLine.empty() ? "" : ": " + lastLine));
  status.Available = true;
  return status;
}

// ok needs a started child, no abort and exit code 0. firstError holds the message of the first
// Error-level line.
struct TFoxBurnerSDK::RunOutcome {
  burn::ChildResult child;
  std::string firstError;
  bool ok() const { return child.started && !child.aborted && child.exitCode == 0; }
};

TFoxBurnerSDK::TFoxBurnerSDK() = default;

// Deactivating releases the process-wide slot, so another instance can become active.
TFoxBurnerSDK::~TFoxBurnerSDK() {
  if (m_active) SetActive(false);
}

void TFoxBurnerSDK::SetActive(bool active) {
  if (active == m_active) return;
  if (!active) {
    // Deactivating clears the program, devices, selection and image target, but keeps the
    // project's folders and files, the speed, the options and the last result.
    m_active = false;
    m_program.clear();
    m_devices.clear();
    m_currentIndex = 0;
    m_currentAddress.clear();
    m_imagePath.clear();
    g_componentActive = false;
    return;
  }
  // A quick check before the slow probe. The compare-exchange below is the one that claims the
  // slot, so two instances racing past this point cannot both become active.
  if (g_componentActive.load()) throw EFoxBurnerSDK(burntext::OnlyOneActive);
  TBurnerStatus status = ProbeBurner(ProgramPath);
  // A failed probe leaves the component inactive without throwing; the caller learns why through
  // the result code and GetText.
  if (!status.Available) {
    m_result = status.Code;
    m_detail = status.Reason;
    return;
  }
  bool expected = false;
  if (!g_componentActive.compare_exchange_strong(expected, true)) throw EFoxBurnerSDK(burntext::OnlyOneActive);
  // The path is looked up again here, because ProbeBurner does not hand out the one it found.
  m_program = burn::FindProgram(ProgramPath.empty() ? kDefaultProgram : ProgramPath);
  m_active = true;
  Succeed();
}

std::string TFoxBurnerSDK::GetText(int code) const {
  std::string text;
  switch (code) {
    case brOk: return "No error";
    case brNotInitialized: return burntext::NotInitialized;
    case brLibraryNotFound: return burntext::LibraryNotFound;
    case brLibraryStructure: return burntext::LibraryStructure;
    case brProgramFailed: text = "The burner program reported an error"; break;
    case brAborted: text = "Aborted by the user"; break;
    case brNoDevice: text = "No burning drive selected"; break;
    case brSourceFile: text = "Cannot read the file"; break;
    case brNoDestination: text = "The destination folder is not in the project"; break;
    case brExists: text = "An item of that name already exists in the folder"; break;
    case brBadName: text = "Invalid name"; break;
    case brNoProject: text = "No project created"; break;
    case brEmptyProject: text = "The project is empty"; break;
    case brBadProjectKind: text = "Unknown project type"; break;
    case brImageTarget: text = "Cannot write the image file"; break;
    case brVerifyFailed: text = "Verify found differences"; break;
    default: text = "Unknown error"; break;
  }
  // The first four codes return before this point with their fixed texts. For the others, the
  // detail is appended only when the code asked for is the last recorded result, so a text never
  // gets the detail of a different failure.
  if (code == m_result && !m_detail.empty()) text += ": " + m_detail;
  return text;
}

// Records brNotInitialized before throwing, so GetText reflects the refusal as well.
bool TFoxBurnerSDK::RequireActive() {
  if (!m_active) {
    m_result = brNotInitialized;
    m_detail.clear();
    throw EFoxBurnerSDK(burntext::MustBeActive);
  }
  return true;
}

int TFoxBurnerSDK::Fail(int code, std::string detail) {
  m_result = code;
  m_detail = std::move(detail);
  return code;
}

int TFoxBurnerSDK::Succeed() {
  m_result = brOk;
  m_detail.clear();
  return brOk;
}

// -pkt_output on tags every line with its channel, so ParseOutputLine can split results from
// messages, and -report_about UPDATE lets progress lines through.
std::vector<std::string> TFoxBurnerSDK::BaseArgs() const {
  // Patterns off: every path is taken literally. Paths are passed as UTF-8.
  return {m_program, "-pkt_output",   "on",  "-report_about",  "UPDATE", "-iso_rr_pattern",
          "off",     "-disk_pattern", "off", "-local_charset", "UTF-8"};
}

// Result-channel lines go only to onResult, and blank message lines are dropped. The first
// Error-level message is kept in the outcome. Update lines become OnProcess calls when progress is
// wanted. Other message lines, except those on the M channel, go to OnInfoText when their level is
// at or above InfoTextLevel.
TFoxBurnerSDK::RunOutcome TFoxBurnerSDK::RunProgram(const std::vector<std::string>& args, bool progress,
                                                    const std::function<void(const std::string&)>& onResult) {
  std::vector<std::string> argv = BaseArgs();
  argv.insert(argv.end(), args.begin(), args.end());
  RunOutcome outcome;
  int64_t imageSectors = 0;
  outcome.child = burn::RunChild(
      argv,
      [&](const std::string& raw) {
        auto line = burn::ParseOutputLine(raw);
        if (line.channel == 'R') {
          if (onResult) onResult(line.text);
          return;
        }
        if (line.text.find_first_not_of(' ') == std::string::npos) return;
        if (line.level == MessageLevel::Error && outcome.firstError.empty()) outcome.firstError = line.message;
        if (line.level == MessageLevel::Update) {
          auto p = burn::ParseProgress(line.message);
          if (p && progress && OnProcess) {
            TProcessInfo info;
            info.Percent = p->percent;
            info.DeviceBuffer = std::max(0.0, p->bufferPercent);
            info.Cache = std::max(0.0, p->fifoPercent);
            info.BytesWritten = p->sectors * kSectorSize;
            // The total is extrapolated from the share done: 1,024,000 bytes at 25% give an image
            // size of 4,096,000.
            if (p->percent > 0) info.ImageSize = static_cast<int64_t>(info.BytesWritten * 100.0 / p->percent);
            OnProcess(info);
          }
          return;
        }
        // The sector count from such a line is kept for the closing 100% report below. During a
        // progress run with finalizing switched on, OnFinalize is called here as well.
        if (auto sectors = burn::ParseImageSectors(line.text)) {
          imageSectors = *sectors;
          if (progress && m_options.Switches.Contains(TBurningOptionSwitch::osFinalize) && OnFinalize) OnFinalize();
        }
        if (OnInfoText && line.channel != 'M' && InfoLevelOf(line.level) >= InfoTextLevel)
          OnInfoText(line.text, InfoLevelOf(line.level));
      },
      &m_abort);
  // A final report at 100% with the exact size, sent only when the run succeeded and a sector
  // count was seen.
  if (progress && outcome.ok() && imageSectors > 0 && OnProcess) {
    TProcessInfo info;
    info.Percent = 100;
    info.BytesWritten = info.ImageSize = imageSectors * kSectorSize;
    OnProcess(info);
  }
  return outcome;
}

// The earlier selection is dropped first, because device indexes refer to the list that is about
// to be replaced.
int TFoxBurnerSDK::GetDevices() {
  RequireActive();
  m_abort = false;
  m_devices.clear();
  m_currentIndex = 0;
  m_currentAddress.clear();
  m_imagePath.clear();
  std::vector<TBurnerDevice> found;
  auto outcome = RunProgram({"-devices"}, false, [&](const std::string& text) {
    if (auto d = burn::ParseDeviceLine(text)) found.push_back({d->address, d->vendor, d->product});
  });
  if (!outcome.child.started) return Fail(brProgramFailed, outcome.child.error);
  // An empty bus is reported as a problem; it is just an empty list.
  bool noDrives = outcome.firstError.find("No drives found") != std::string::npos;
  // When the error says "No drives found", the failed run still ends in success with an empty
  // list.
  if (!outcome.ok() && !noDrives)
    return Fail(brProgramFailed, outcome.firstError.empty() ? "exit code " + std::to_string(outcome.child.exitCode)
                                                            : outcome.firstError);
  m_devices = std::move(found);
  return Succeed();
}

// Indexes start at 1, as in SetDevice.
const TBurnerDevice& TFoxBurnerSDK::Devices(int index) const {
  if (index < 1 || index > DeviceCount()) throw EFoxBurnerSDK(burntext::DeviceIndexOutOfBounds);
  return m_devices[static_cast<size_t>(index - 1)];
}

// Choosing another drive drops any image target and resets the speed to 0, so no -speed is passed;
// choosing the current drive again keeps both.
int TFoxBurnerSDK::SetDevice(int index) {
  RequireActive();
  if (index < 1 || index > DeviceCount()) return Fail(brNoDevice);
  if (index == m_currentIndex) return Succeed();
  m_currentIndex = index;
  m_currentAddress = m_devices[static_cast<size_t>(index - 1)].Address;
  m_imagePath.clear();
  m_speed = 0;
  return Succeed();
}

// An image target is marked by index -1 and a "stdio:" address, so the program writes to a file.
// The folder must already exist, and the path itself must not be a folder.
int TFoxBurnerSDK::SetImageTarget(const std::string& path) {
  RequireActive();
  if (path.empty()) return Fail(brImageTarget, "no file name");
  fs::path target = fs::absolute(path);
  std::error_code ec;
  if (!fs::is_directory(target.parent_path(), ec))
    return Fail(brImageTarget, target.string() + ": the folder does not exist");
  if (fs::is_directory(target, ec)) return Fail(brImageTarget, target.string() + ": is a folder");
  m_imagePath = target.string();
  m_currentIndex = -1;
  m_currentAddress = "stdio:" + m_imagePath;
  return Succeed();
}

// Unlike SetActive(false), this keeps the device list, so SetDevice can be called again.
void TFoxBurnerSDK::ClearDevice() {
  m_currentIndex = 0;
  m_currentAddress.clear();
  m_imagePath.clear();
}

// Index 0 means nothing is chosen; an image target succeeds with an empty list.
int TFoxBurnerSDK::GetPossibleBurnSpeeds(std::vector<TBurnSpeed>& speeds) {
  RequireActive();
  m_abort = false;
  speeds.clear();
  if (m_currentIndex == 0) return Fail(brNoDevice);
  if (CurrentIsImage()) return Succeed();  // a file has no speeds
  auto outcome = RunProgram({"-outdev", m_currentAddress, "-list_speeds"}, false, [&](const std::string& text) {
    if (auto s = burn::ParseWriteSpeed(text)) speeds.push_back({s->kilobytesPerSecond, s->factor});
  });
  if (!outcome.ok())
    return Fail(brProgramFailed, outcome.firstError.empty() ? outcome.child.error : outcome.firstError);
  return Succeed();
}

// Negative values become 0, which leaves the speed to the program.
int TFoxBurnerSDK::SetBurnSpeed(int kilobytesPerSecond) {
  RequireActive();
  m_speed = std::max(0, kilobytesPerSecond);
  return Succeed();
}

// Only the CD and DVD kinds are accepted; the rejected kind becomes the detail. Starting a project
// discards every folder and file collected before.
int TFoxBurnerSDK::CreateProject(int kind) {
  RequireActive();
  if (kind != kProjectCD && kind != kProjectDVD) return Fail(brBadProjectKind, std::to_string(kind));
  m_projectKind = kind;
  m_dirs.clear();
  m_files.clear();
  return Succeed();
}

// Keeps the project kind, so files can be added again without a new CreateProject.
int TFoxBurnerSDK::ClearAll() {
  RequireActive();
  m_dirs.clear();
  m_files.clear();
  return Succeed();
}

// Turns the destination into an absolute project path and ignores empty parts, so "a//b/" and
// "/a/b" both give "/a/b". The root always exists; any other folder must already be in m_dirs, or
// ok becomes false. An invalid part gives an empty result with ok false.
std::string TFoxBurnerSDK::ResolveFolder(const std::string& destination, bool& ok) const {
  ok = true;
  std::string folder;
  size_t start = 0;
  while (start <= destination.size()) {
    size_t end = destination.find('/', start);
    if (end == std::string::npos) end = destination.size();
    std::string part = destination.substr(start, end - start);
    if (!part.empty()) {
      if (!ValidName(part)) {
        ok = false;
        return {};
      }
      folder += "/" + part;
    }
    start = end + 1;
  }
  if (folder.empty()) return "/";
  ok = std::find(m_dirs.begin(), m_dirs.end(), folder) != m_dirs.end();
  return folder;
}

// Parent folders must be created first, since the destination must already be listed. A name
// already taken by a folder or a file is refused.
int TFoxBurnerSDK::CreateDir(const std::string& name, const std::string& destination) {
  RequireActive();
  if (m_projectKind == 0) return Fail(brNoProject);
  if (!ValidName(name)) return Fail(brBadName, name);
  bool ok = false;
  std::string folder = ResolveFolder(destination, ok);
  if (!ok) return Fail(brNoDestination, destination);
  std::string path = JoinIsoPath(folder, name);
  bool taken = std::find(m_dirs.begin(), m_dirs.end(), path) != m_dirs.end() ||
               std::any_of(m_files.begin(), m_files.end(), [&](const ProjectFile& f) { return f.IsoPath == path; });
  if (taken) return Fail(brExists, path);
  m_dirs.push_back(path);
  return Succeed();
}

int TFoxBurnerSDK::AddFile(const std::string& source, const std::string& destination) {
  RequireActive();
  if (m_projectKind == 0) return Fail(brNoProject);
  bool ok = false;
  std::string folder = ResolveFolder(destination, ok);
  if (!ok) return Fail(brNoDestination, destination);
  std::error_code ec;
  // The program would store a symbolic link as a link; the disc gets the file it names.
  fs::path real = fs::canonical(fs::absolute(source, ec), ec);
  if (ec || !IsReadableRegularFile(real)) return Fail(brSourceFile, source);
  // The disc name comes from the path as given, not from the resolved target, so a link keeps its
  // own name.
  std::string name = fs::path(source).filename().string();
  if (!ValidName(name)) return Fail(brBadName, name);
  std::string path = JoinIsoPath(folder, name);
  bool taken = std::find(m_dirs.begin(), m_dirs.end(), path) != m_dirs.end() ||
               std::any_of(m_files.begin(), m_files.end(), [&](const ProjectFile& f) { return f.IsoPath == path; });
  if (taken) return Fail(brExists, path);
  // The resolved source is stored, so Burn and Verify read the real file.
  m_files.push_back({real.string(), path});
  if (OnAddFile) OnAddFile(source);
  return Succeed();
}

// Builds one program call that optionally loads an earlier session, sets the volume options,
// creates the folders, maps every file to its disc path and commits. -abort_on FAILURE stops the
// run at its first failure.
int TFoxBurnerSDK::WriteSession(const std::string& address) {
  const auto& sw = m_options.Switches;
  std::vector<std::string> args{"-abort_on", "FAILURE", "-pacifier", "xorriso"};
  if (m_options.SessionToImport > 0) {
    args.insert(args.end(), {"-load", "session", std::to_string(m_options.SessionToImport)});
  }
  args.insert(args.end(), {"-dev", address, "-volid", platform::CutUtf8(m_options.VolumeLabel, kMaxVolumeLabel)});
  args.insert(args.end(), {"-joliet", sw.Contains(TBurningOptionSwitch::osJolietFileSystem) ? "on" : "off"});
  args.insert(args.end(), {"-close", sw.Contains(TBurningOptionSwitch::osFinalize) ? "on" : "off"});
  if (sw.Contains(TBurningOptionSwitch::osTestBurn)) args.insert(args.end(), {"-dummy", "on"});
  // The cache size is passed in megabytes with an "m" suffix.
  if (m_options.CacheSize > 0) args.insert(args.end(), {"-fs", std::to_string(m_options.CacheSize) + "m"});
  // The speed is passed in kilobytes per second with a "k" suffix: 5540 becomes "5540k".
  if (m_speed > 0) args.insert(args.end(), {"-speed", std::to_string(m_speed) + "k"});
  // Joliet names up to 103 characters instead of 64. Files beyond 4 GiB are
  // stored in several extents by default, so a DVD project needs no more.
  args.insert(args.end(), {"-compliance", "joliet_long_names"});
  if (!m_dirs.empty()) {
    args.push_back("-mkdir");
    args.insert(args.end(), m_dirs.begin(), m_dirs.end());  // absolute paths: never the "--" end mark
    args.push_back("--");
  }
  // Each file becomes "-map source discpath", using the source as resolved by AddFile.
  for (const auto& f : m_files) args.insert(args.end(), {"-map", f.Source, f.IsoPath});
  args.push_back("-commit");
  auto outcome = RunProgram(args, true);
  // An abort is reported as such, even when the program also printed errors.
  if (outcome.child.aborted) return Fail(brAborted);
  if (!outcome.ok()) {
    std::string detail = !outcome.firstError.empty() ? outcome.firstError
                         : !outcome.child.started    ? outcome.child.error
                                                     : "exit code " + std::to_string(outcome.child.exitCode);
    return Fail(brProgramFailed, detail);
  }
  return Succeed();
}

// Before each file's comparison a marker line carries its index, and an end marker closes the
// list; these result lines tell which file the following difference lines belong to. -abort_on
// NEVER keeps the program comparing after a difference.
int TFoxBurnerSDK::Verify(const std::string& address) {
  if (OnStartVerify) OnStartVerify();
  std::string marker = NewMarker();
  std::vector<std::string> args{"-abort_on", "NEVER", "-indev", address};
  for (size_t i = 0; i < m_files.size(); ++i)
    args.insert(args.end(),
                {"-print", marker + " " + std::to_string(i), "-compare", m_files[i].Source, m_files[i].IsoPath});
  args.insert(args.end(), {"-print", marker + " end"});

  int numErrors = 0;
  long current = -1;
  bool currentFailed = false;
  bool reachedEnd = false;
  // A file counts once, however many difference lines it produces.
  auto finishCurrent = [&] {
    if (current >= 0 && currentFailed) ++numErrors;
    currentFailed = false;
  };
  auto reportError = [&](const std::string& error) {
    if (current < 0) return;
    currentFailed = true;
    if (OnVerifyError) OnVerifyError(m_files[static_cast<size_t>(current)].IsoPath, error);
  };
  auto outcome = RunProgram(args, false, [&](const std::string& text) {
    if (text.rfind(marker + " ", 0) == 0) {
      finishCurrent();
      std::string rest = text.substr(marker.size() + 1);
      if (rest == "end") {
        current = -1;
        reachedEnd = true;
        return;
      }
      // The index follows the marker: "<marker> 3" makes m_files[3] the current file.
      current = std::stol(rest);
      if (OnVerifyFile) OnVerifyFile(m_files[static_cast<size_t>(current)].IsoPath);
      return;
    }
    // The program's summary lines for a comparison are not differences in themselves.
    if (text == "Differences detected." || text.rfind("Both file objects match", 0) == 0) return;
    if (burn::IsContentDifference(text)) {
      std::string trimmed = text.substr(text.find_first_not_of(' '));
      reportError(trimmed);
    }
  });
  finishCurrent();
  if (outcome.child.aborted) return Fail(brAborted);
  if (!reachedEnd) {
    // The comparison stopped early (the disc could not be read): what was not
    // compared counts as failed.
    std::string why = outcome.firstError.empty() ? "the disc could not be read" : outcome.firstError;
    // If the run stopped inside file k, every file after k counts as failed, while k was counted
    // only if a difference was seen. If no file began, all files fail, and the first one gets
    // OnVerifyFile so listeners have a current file.
    size_t first = current < 0 ? 0 : static_cast<size_t>(current) + 1;
    if (current < 0 && !m_files.empty() && OnVerifyFile) OnVerifyFile(m_files[0].IsoPath);
    for (size_t i = first; i < m_files.size(); ++i) {
      if (OnVerifyError) OnVerifyError(m_files[i].IsoPath, why);
      ++numErrors;
    }
  }
  if (OnVerifyDone) OnVerifyDone(numErrors);
  return numErrors > 0 ? Fail(brVerifyFailed, std::to_string(numErrors) + " files differ") : Succeed();
}

// Checks that a project, a target and some content exist, and that every source is still readable,
// before anything is written. A project holding only folders is allowed.
int TFoxBurnerSDK::Burn() {
  RequireActive();
  m_abort = false;
  if (m_projectKind == 0) return Fail(brNoProject);
  if (m_currentIndex == 0) return Fail(brNoDevice);
  if (m_files.empty() && m_dirs.empty()) return Fail(brEmptyProject);
  for (const auto& f : m_files)
    if (!IsReadableRegularFile(f.Source)) return Fail(brSourceFile, f.Source);

  std::string address = m_currentAddress;
  std::string partFile;
  if (CurrentIsImage()) {
    std::error_code ec;
    // Refuses an image path that is one of the sources, since writing the image would overwrite
    // data being read.
    for (const auto& f : m_files)
      if (fs::equivalent(f.Source, m_imagePath, ec))
        return Fail(brImageTarget, m_imagePath + ": the image would replace a file it holds");
    // Written beside the target and renamed over it when complete, so a failed or
    // aborted burn never leaves a half image or destroys an older one.
    partFile = m_imagePath + ".part";
    // A part file left from an earlier attempt is removed, so the write starts from nothing.
    fs::remove(partFile, ec);
    address = "stdio:" + partFile;
  }

  int code = WriteSession(address);
  if (OnBurnDone) OnBurnDone(code == brOk ? std::string{} : GetText(code));
  // Verification reads back the address just written, which for an image is the .part file before
  // its rename.
  if (code == brOk && m_options.Switches.Contains(TBurningOptionSwitch::osVerifyAfterBurn)) code = Verify(address);
  // The last recorded detail is kept, so the result returned below carries the reason of the step
  // that failed.
  std::string detail = m_detail;

  if (!partFile.empty()) {
    std::error_code ec;
    // An image whose verification found differences is still kept; only failed or aborted writes
    // are discarded.
    if (code == brOk || code == brVerifyFailed) {
      fs::rename(partFile, m_imagePath, ec);
      if (ec) {
        fs::remove(partFile, ec);
        return Fail(brImageTarget, m_imagePath + ": " + ec.message());
      }
    } else {
      fs::remove(partFile, ec);
    }
  } else if (code != brAborted && code != brProgramFailed &&
             m_options.Switches.Contains(TBurningOptionSwitch::osEjectAfterBurn)) {
    // Ejecting is skipped after an abort or a program failure, and its own outcome does not change
    // the result.
    RunProgram({"-outdev", address, "-eject", "all"}, false);
  }
  return code == brOk ? Succeed() : Fail(code, detail);
}

// An image file that does not exist yet counts as already blank. Otherwise -blank fast or all runs
// with progress reports. OnEraseDone gets an empty text on success, or the error message.
int TFoxBurnerSDK::Erase(bool fast) {
  RequireActive();
  m_abort = false;
  if (m_currentIndex == 0) return Fail(brNoDevice);
  std::error_code ec;
  int code = brOk;
  if (CurrentIsImage() && !fs::exists(m_imagePath, ec)) {
    code = Succeed();  // nothing written yet: already blank
  } else {
    auto outcome = RunProgram(
        {"-abort_on", "FAILURE", "-pacifier", "xorriso", "-outdev", m_currentAddress, "-blank", fast ? "fast" : "all"},
        true);
    if (outcome.child.aborted)
      code = Fail(brAborted);
    else if (!outcome.ok())
      code = Fail(brProgramFailed, outcome.firstError.empty() ? outcome.child.error : outcome.firstError);
    else
      code = Succeed();
  }
  if (OnEraseDone) OnEraseDone(code == brOk ? std::string{} : GetText(code));
  return code;
}

int TFoxBurnerSDK::EjectDevice() {
  RequireActive();
  m_abort = false;
  if (m_currentIndex == 0) return Fail(brNoDevice);
  // An image target has nothing to eject.
  if (CurrentIsImage()) return Succeed();
  auto outcome = RunProgram({"-outdev", m_currentAddress, "-eject", "all"}, false);
  if (outcome.child.aborted) return Fail(brAborted);
  if (!outcome.ok())
    return Fail(brProgramFailed, outcome.firstError.empty() ? outcome.child.error : outcome.firstError);
  return Succeed();
}

}  // namespace qb
