#pragma once

// The disc-burning component: a data-disc project (folders and files), the list
// of burning drives, and burn / verify / erase / eject on the chosen drive. The
// work is done by the xorriso program, run as a child process per operation; its
// pseudo-drive "stdio:FILE" writes an ISO image file instead of a disc.
//
// Threads: one thread at a time uses an object, except Abort(), which any thread
// may call while Burn, Erase or EjectDevice runs. Events run on the thread that
// called the operation. Only one component may be active in a process.

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace qb {

// Bit positions of the burning switches (bit value = 1 << ordinal).
enum class TBurningOptionSwitch : uint8_t {
  osJolietFileSystem,
  osBootable,
  osFinalize,
  osTestBurn,
  osPerformOPC,
  osVerifyAfterBurn,
  osUnderrunProtection,
  osEjectAfterBurn,
};

class TBurningOptionSwitches {
 public:
  TBurningOptionSwitches() = default;
  TBurningOptionSwitches(std::initializer_list<TBurningOptionSwitch> list) {
    for (auto s : list) Include(s);
  }
  bool Contains(TBurningOptionSwitch s) const { return (m_bits & Bit(s)) != 0; }
  void Include(TBurningOptionSwitch s) { m_bits = static_cast<uint8_t>(m_bits | Bit(s)); }
  void Exclude(TBurningOptionSwitch s) { m_bits = static_cast<uint8_t>(m_bits & ~Bit(s)); }
  void Set(TBurningOptionSwitch s, bool on) { on ? Include(s) : Exclude(s); }
  uint8_t Bits() const { return m_bits; }
  static uint8_t Bit(TBurningOptionSwitch s) { return static_cast<uint8_t>(1u << static_cast<unsigned>(s)); }
  bool operator==(const TBurningOptionSwitches&) const = default;

 private:
  uint8_t m_bits = 0;
};

// What a burn writes and how. Options without a counterpart in the burner
// program (OPC, underrun protection: the drive and the program always do these;
// copies) are kept but change nothing.
struct TBurningOptions {
  std::string VolumeLabel = "DataSample";  // cut to 32 bytes, the ISO 9660 limit
  int32_t SessionToImport = 0;             // 0: the last session of an appendable disc
  TBurningOptionSwitches Switches{TBurningOptionSwitch::osJolietFileSystem, TBurningOptionSwitch::osFinalize,
                                  TBurningOptionSwitch::osUnderrunProtection, TBurningOptionSwitch::osEjectAfterBurn};
  std::string BootImage;  // El Torito no-emulation image, with osBootable
  int32_t CacheSize = 0;  // write buffer in MiB, 0 = the program's default
  int32_t Copies = 0;
};

enum class TInfoTextLevel : uint8_t { ilInfo, ilWarning, ilError };

// Project kinds accepted by CreateProject.
inline constexpr int kProjectCD = 2;
inline constexpr int kProjectDVD = 6;

// Result codes: 0 success; 4096-4098 activation; the rest from the burning work.
enum TBurnResult : int {
  brOk = 0,
  brProgramFailed = 1,
  brAborted = 2,
  brNoDevice = 3,
  brSourceFile = 4,
  brNoDestination = 5,
  brExists = 6,
  brBadName = 7,
  brNoProject = 8,
  brEmptyProject = 9,
  brBadProjectKind = 10,
  brImageTarget = 11,
  brVerifyFailed = 12,
  brNotInitialized = 4096,
  brLibraryNotFound = 4097,
  brLibraryStructure = 4098,
};

class EFoxBurnerSDK : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TBurnerDevice {
  std::string Address;  // what the burner program opens: "/dev/sr0" or "stdio:/path/x.iso"
  std::string Vendor;
  std::string Product;
  // "HL-DT-ST DVDRAM GH24NSD1 (/dev/sr0)"
  std::string Name() const;
};

struct TBurnSpeed {
  int KilobytesPerSecond = 0;
  std::string Factor;  // "4.0xD"
};

struct TProcessInfo {
  double Percent = 0;       // 0-100
  double DeviceBuffer = 0;  // drive buffer fill, percent
  double Cache = 0;         // program's write buffer (fifo) fill, percent
  int64_t BytesWritten = 0;
  int64_t ImageSize = 0;  // estimate while writing, exact at the end
};

// Whether the burner program can be used, and why not.
struct TBurnerStatus {
  bool Available = false;
  int Code = brOk;
  std::string Reason;  // empty when available: "<code text> (<detail>)"
};
// Probes the burner program (`program`: a name looked up in PATH or a path; empty
// = "xorriso") without activating a component.
TBurnerStatus ProbeBurner(const std::string& program = {});

class TFoxBurnerSDK {
 public:
  TFoxBurnerSDK();
  ~TFoxBurnerSDK();  // deactivates
  TFoxBurnerSDK(const TFoxBurnerSDK&) = delete;
  TFoxBurnerSDK& operator=(const TFoxBurnerSDK&) = delete;

  // Settings; change before activation.
  std::string ProgramPath = "xorriso";
  TInfoTextLevel InfoTextLevel = TInfoTextLevel::ilInfo;  // lowest level passed to OnInfoText

  // Activation finds and probes the burner program. Failure leaves the component
  // inactive with ResultCode() 4097 (program not found), 4098 (not a usable burner
  // program) or brProgramFailed, and LastErrorDetail() saying what happened.
  // Throws EFoxBurnerSDK when another component is active.
  void SetActive(bool active);
  bool Active() const { return m_active; }

  int ResultCode() const { return m_result; }
  // Text of a result code. For codes of the burning work that equal the last
  // result, the program's own message follows after ": ".
  std::string GetText(int code) const;
  const std::string& LastErrorDetail() const { return m_detail; }

  const TBurningOptions& Options() const { return m_options; }
  void SetOptions(const TBurningOptions& options) { m_options = options; }
  void SetSwitch(TBurningOptionSwitch s, bool on) { m_options.Switches.Set(s, on); }

  // Drives. GetDevices lists the drives the program sees and resets the current
  // device; Devices is 1-based and throws "Devices index out of bounds".
  int GetDevices();
  int DeviceCount() const { return static_cast<int>(m_devices.size()); }
  const TBurnerDevice& Devices(int index) const;
  int SetDevice(int index);
  // Makes an ISO image file the current device. The file is written when a burn
  // succeeds (replacing an older file); its folder must exist.
  int SetImageTarget(const std::string& path);
  // Forgets the current drive or image file.
  void ClearDevice();
  // 0 = none, 1..n = a listed drive, -1 = an image file.
  int CurrentDevice() const { return m_currentIndex; }
  const std::string& CurrentAddress() const { return m_currentAddress; }
  bool CurrentIsImage() const { return m_currentIndex == -1; }

  // Write speeds the current drive offers for its medium; 0 = the fastest.
  int GetPossibleBurnSpeeds(std::vector<TBurnSpeed>& speeds);
  int SetBurnSpeed(int kilobytesPerSecond);

  // Project. Destinations are disc folders: "" or "/" for the root, else
  // "/a/b" (a leading slash is optional). Names may not contain '/'.
  int CreateProject(int kind);
  int ProjectKind() const { return m_projectKind; }
  int ClearAll();
  int CreateDir(const std::string& name, const std::string& destination);
  // Adds a readable regular file below `destination` under its own name.
  int AddFile(const std::string& source, const std::string& destination);

  // Writes the project to the current device; with osVerifyAfterBurn compares
  // every file on the disc with its source; with osEjectAfterBurn ejects a real
  // drive at the end. Blocks until done.
  int Burn();
  // Blanks a rewritable medium (fast: only what makes it appear blank).
  int Erase(bool fast = true);
  int EjectDevice();
  // Stops a running Burn, Erase or EjectDevice; it returns brAborted.
  void Abort() { m_abort = true; }

  // Events.
  std::function<void(const std::string& text, TInfoTextLevel level)> OnInfoText;
  std::function<void(const TProcessInfo& info)> OnProcess;
  std::function<void(const std::string& error)> OnEraseDone;
  std::function<void()> OnFinalize;
  std::function<void(const std::string& error)> OnBurnDone;
  std::function<void(const std::string& file)> OnAddFile;
  std::function<void()> OnStartVerify;
  std::function<void(const std::string& file)> OnVerifyFile;
  std::function<void(const std::string& file, const std::string& error)> OnVerifyError;
  std::function<void(int numErrors)> OnVerifyDone;

 private:
  struct ProjectFile {
    std::string Source;
    std::string IsoPath;
  };
  struct RunOutcome;

  bool RequireActive();
  int Fail(int code, std::string detail = {});
  int Succeed();
  std::vector<std::string> BaseArgs() const;
  // Runs the program with `args` after BaseArgs(). Info lines become OnInfoText
  // (and progress with `progress`); result lines go to `onResult`.
  RunOutcome RunProgram(const std::vector<std::string>& args, bool progress,
                        const std::function<void(const std::string&)>& onResult = {});
  int WriteSession(const std::string& address);
  int Verify(const std::string& address);
  std::string ResolveFolder(const std::string& destination, bool& ok) const;

  bool m_active = false;
  std::string m_program;  // full path while active
  int m_result = brOk;
  std::string m_detail;
  TBurningOptions m_options;
  std::vector<TBurnerDevice> m_devices;
  int m_currentIndex = 0;
  std::string m_currentAddress;
  std::string m_imagePath;
  int m_speed = 0;
  int m_projectKind = 0;
  std::vector<std::string> m_dirs;  // disc folders in creation order, "/a", "/a/b"
  std::vector<ProjectFile> m_files;
  std::atomic<bool> m_abort{false};
};

}  // namespace qb
