// `burn` and `drives`: burning a media file to a disc or an ISO image file, and
// the list of burning drives.
//
// Exit codes: 0 done; 1 failed (the message names the file and the problem);
// 2 usage.

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "cli/Commands.h"
#include "engine/burn/BurnTexts.h"
#include "engine/burn/FoxBurnerSDK.h"
#include "platform/StopSignals.h"

namespace qb::cli {

namespace {

namespace fs = std::filesystem;

// The parsed `burn` options. CLI11 writes into these fields when it parses, and Burn reads them
// later. An empty image means burning to a drive, and an empty drive means the first drive found.
struct BurnArgs {
  std::string media;
  std::string drive;
  std::string image;
  bool dvd = false;
  bool verify = false;
  bool noEject = false;
};

// The component a request to stop (SIGINT, SIGTERM, SIGHUP) aborts; only an
// atomic store happens in the handler.
std::atomic<TFoxBurnerSDK*> g_running{nullptr};
// StopBurn reads this pointer inside a signal handler, where only lock-free atomics may be used,
// so the build stops on a platform where the pointer atomic would need a lock.
static_assert(std::atomic<TFoxBurnerSDK*>::is_always_lock_free, "the signal handler needs a lock-free pointer");

// Outside a burn the pointer is null and this handler does nothing.
extern "C" void StopBurn(int) {
  if (TFoxBurnerSDK* burner = g_running.load()) burner->Abort();
}

// Activates the burner or explains why it cannot be used.
bool ActivateBurner(TFoxBurnerSDK& burner) {
  // Activation can fail in two ways: SetActive throws EFoxBurnerSDK, or it returns but Active()
  // stays false and LastErrorDetail gives the reason. Both print a message and return false.
  try {
    burner.SetActive(true);
  } catch (const EFoxBurnerSDK& e) {
    std::cerr << "quillbay-cli: " << e.what() << "\n";
    return false;
  }
  if (!burner.Active()) {
    std::cerr << "quillbay-cli: burning is not available: " << burner.LastErrorDetail() << "\n";
    return false;
  }
  return true;
}

void ShowEvents(TFoxBurnerSDK& burner) {
  // The progress text rewrites one line with a carriage return, which only reads well on a
  // terminal. When stderr is redirected, every OnProcess event is dropped instead of filling a log
  // with fragments.
  const bool terminal = isatty(STDERR_FILENO) != 0;
  burner.OnProcess = [terminal](const TProcessInfo& p) {
    if (!terminal) return;
    std::fprintf(stderr, "\r%3d%%  %lld bytes  buffer %.1f%%   ", static_cast<int>(p.Percent),
                 static_cast<long long>(p.BytesWritten), p.DeviceBuffer);
    // Ends the rewritten line at 100% so the messages that follow start on a fresh line.
    if (p.Percent >= 100) std::fputc('\n', stderr);
  };
  burner.OnInfoText = [](const std::string& text, TInfoTextLevel level) {
    if (level != TInfoTextLevel::ilInfo) std::cerr << text << "\n";
  };
  burner.OnFinalize = [] { std::cout << burntext::Finalize << std::endl; };
  burner.OnBurnDone = [](const std::string& error) {
    // An empty error string means the burn went well; otherwise the SDK's text is appended to the
    // with-errors message.
    std::cout << (error.empty() ? std::string(burntext::BurnDone) : burntext::BurnDoneWithErrors + error) << std::endl;
  };
  burner.OnStartVerify = [] { std::cout << burntext::StartVerify << std::endl; };
  burner.OnVerifyFile = [](const std::string& file) {
    std::cout << burntext::VerifyingFile << " \"" << file << "\"..." << std::endl;
  };
  burner.OnVerifyError = [](const std::string& file, const std::string& error) {
    std::cout << burntext::VerifyErrorInFile << " \"" << file << "\": " << error << std::endl;
  };
  burner.OnVerifyDone = [](int errors) {
    std::cout << burntext::VerifyDone << errors << burntext::VerifyDoneErrors << std::endl;
  };
}

int Burn(const BurnArgs& args) {
  std::error_code ec;
  // The error_code forms do not throw. A directory gives "not a file", a missing path gives "no
  // such file", and an exists() that fails also counts as missing.
  if (!fs::is_regular_file(args.media, ec)) {
    std::cerr << "quillbay-cli: " << args.media << ": " << (fs::exists(args.media, ec) ? "not a file" : "no such file")
              << "\n";
    return kFailed;
  }
  TFoxBurnerSDK burner;
  if (!ActivateBurner(burner)) return kFailed;

  std::string target;
  int code = brOk;
  // With --image the target is the ISO file; otherwise it is the chosen drive's address. Either
  // way it names the destination in later messages.
  if (!args.image.empty()) {
    target = args.image;
    code = burner.SetImageTarget(args.image);
  } else {
    code = burner.GetDevices();
    if (code != brOk) {
      std::cerr << "quillbay-cli: cannot list the burning drives: " << burner.GetText(code) << "\n";
      return kFailed;
    }
    int index = 0;
    // Devices are numbered from 1, so index 0 means no match. Example: drives A and B with --drive
    // B gives index 2, and with no --drive gives index 1.
    for (int i = 1; i <= burner.DeviceCount(); ++i)
      if (args.drive.empty() || burner.Devices(i).Address == args.drive) {
        index = i;
        break;
      }
    if (index == 0) {
      std::cerr << "quillbay-cli: "
                << (args.drive.empty() ? std::string("no burning drive found; use --image FILE.iso")
                                       : args.drive + ": no such burning drive (see quillbay-cli drives)")
                << "\n";
      return kFailed;
    }
    target = burner.Devices(index).Address;
    code = burner.SetDevice(index);
  }
  // One check covers the failure of either SetImageTarget or SetDevice.
  if (code != brOk) {
    std::cerr << "quillbay-cli: " << target << ": " << burner.GetText(code) << "\n";
    return kFailed;
  }

  // Reading the current options and writing them back changes only these two switches and leaves
  // the others as they were.
  TBurningOptions options = burner.Options();
  options.Switches.Set(TBurningOptionSwitch::osVerifyAfterBurn, args.verify);
  options.Switches.Set(TBurningOptionSwitch::osEjectAfterBurn, !args.noEject);
  burner.SetOptions(options);
  burner.CreateProject(args.dvd ? kProjectDVD : kProjectCD);
  code = burner.AddFile(args.media, "");
  if (code != brOk) {
    std::cerr << "quillbay-cli: " << args.media << ": " << burner.GetText(code) << "\n";
    return kFailed;
  }
  ShowEvents(burner);

  // The block keeps the StopBurn handler installed only while Burn runs. The pointer is set before
  // the handler exists and cleared after it is gone, so the handler never reaches the burner after
  // it has been destroyed.
  g_running = &burner;
  {
    platform::TStopSignals stopSignals(StopBurn);
    code = burner.Burn();
  }
  g_running = nullptr;

  if (code != brOk) {
    std::cerr << "quillbay-cli: burning " << args.media << " to " << target << " failed: " << burner.GetText(code)
              << "\n";
    return kFailed;
  }
  std::cout << "Burned " << args.media << " to " << target << "\n";
  return kOk;
}

int ListDrives() {
  TFoxBurnerSDK burner;
  if (!ActivateBurner(burner)) return kFailed;
  int code = burner.GetDevices();
  if (code != brOk) {
    std::cerr << "quillbay-cli: cannot list the burning drives: " << burner.GetText(code) << "\n";
    return kFailed;
  }
  // An empty drive list is reported on stderr but still ends with kOk.
  if (burner.DeviceCount() == 0) std::cerr << burntext::NoDrives << "\n";
  for (int i = 1; i <= burner.DeviceCount(); ++i)
    std::cout << burner.Devices(i).Address << "\t" << burner.Devices(i).Vendor << " " << burner.Devices(i).Product
              << "\n";
  return kOk;
}

}  // namespace

void AddBurnCommands(CLI::App& app, const GlobalOptions& global, int& exitCode) {
  (void)global;
  // The option bindings point into this object and the callback captures it, so it must outlive
  // this function; the shared_ptr keeps it alive.
  auto args = std::make_shared<BurnArgs>();
  auto* burn = app.add_subcommand("burn", "Burn a media file to a CD/DVD or to an ISO image file");
  burn->add_option("MEDIA", args->media, "The media file to burn")->required();
  auto* drive = burn->add_option("--drive", args->drive, "Burning drive (as listed by `drives`); default: the first");
  auto* image = burn->add_option(
      "--image", args->image,
      "Write an ISO image file instead of a disc (an existing file is replaced once the burn succeeds)");
  // CLI11 rejects a command line that gives both --drive and --image.
  drive->excludes(image);
  burn->add_flag("--dvd", args->dvd, "Make a DVD project instead of a CD project");
  burn->add_flag("--verify", args->verify, "Compare the disc with the media file after burning");
  burn->add_flag("--no-eject", args->noEject, "Leave the disc in the drive");
  // exitCode is captured by reference, so it must outlive the parse that runs this callback.
  burn->callback([args, &exitCode] { exitCode = Burn(*args); });

  auto* drives = app.add_subcommand("drives", "List the burning drives");
  drives->callback([&exitCode] { exitCode = ListDrives(); });
}

}  // namespace qb::cli
