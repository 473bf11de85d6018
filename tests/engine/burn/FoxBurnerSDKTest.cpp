/*
 * Tests TFoxBurnerSDK, which runs an external xorriso program to list drives, build a project
 * tree, burn it to an ISO image file with optional verify, and erase. BurnerTest activates a
 * component with the default ProgramPath and creates a CD project before each test. Tests that
 * need exact program output point ProgramPath at a shell script from WriteFakeProgram that prints
 * chosen packet lines and exit codes. EventLog hooks every callback so a test can check the order
 * of reported events. Results are read back from the image with the IsoImage helpers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "IsoImage.h"
#include "engine/burn/BurnTexts.h"
#include "engine/burn/FoxBurnerSDK.h"
#include "support/TempDir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// Everything the component reported, in order.
struct EventLog {
  // Text form of each event except progress, for example "burn done:" followed by the error text,
  // which is empty on success.
  std::vector<std::string> lines;
  // Every TProcessInfo passed to OnProcess, kept whole so tests can check the last Percent and the
  // byte counts.
  std::vector<TProcessInfo> progress;
  // Sets all eight callbacks. The lambdas capture this, so the EventLog must outlive any burn that
  // can call them. Assigning a callback after Attach replaces that one entry, and that event is
  // then no longer logged.
  void Attach(TFoxBurnerSDK& sdk) {
    sdk.OnProcess = [this](const TProcessInfo& p) { progress.push_back(p); };
    sdk.OnFinalize = [this] { lines.push_back("finalize"); };
    sdk.OnBurnDone = [this](const std::string& e) { lines.push_back("burn done:" + e); };
    sdk.OnEraseDone = [this](const std::string& e) { lines.push_back("erase done:" + e); };
    sdk.OnStartVerify = [this] { lines.push_back("start verify"); };
    sdk.OnVerifyFile = [this](const std::string& f) { lines.push_back("verify " + f); };
    sdk.OnVerifyError = [this](const std::string& f, const std::string& e) {
      lines.push_back("verify error " + f + ": " + e);
    };
    sdk.OnVerifyDone = [this](int n) { lines.push_back("verify done " + std::to_string(n)); };
  }
  // Matches whole lines only; partial text needs a loop with find.
  bool Has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  // Joins the lines with newlines, for failure messages.
  std::string All() const {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
  }
};

class BurnerTest : public ::testing::Test {
 protected:
  // Stops the test if activation fails and prints the text for the result code, so every TEST_F
  // starts from an active component with an empty CD project.
  void SetUp() override {
    sdk.SetActive(true);
    ASSERT_TRUE(sdk.Active()) << sdk.GetText(sdk.ResultCode());
    ASSERT_EQ(sdk.CreateProject(kProjectCD), brOk);
  }
  TempDir dir;
  TFoxBurnerSDK sdk;
};

// Each case must fail both SetActive and ProbeBurner with the same code and text. The cases are a
// path that doesn't exist, a bare name that is found nowhere, and a script that runs but never
// prints a version line.
TEST(BurnerActivation, MissingOrUnusableProgramLeavesTheComponentInactive) {
  TempDir dir;
  struct Case {
    std::string program;
    int code;
    const char* text;
  } cases[] = {
      {(dir / "no-such-burner").string(), brLibraryNotFound, burntext::LibraryNotFound},
      {"no-such-burner-in-path-qb", brLibraryNotFound, burntext::LibraryNotFound},
      {test::WriteFakeProgram(dir.path(), "echo 'hello'\n").string(), brLibraryStructure, burntext::LibraryStructure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    // A fresh component per case, so no state carries over between cases.
    TFoxBurnerSDK sdk;
    sdk.ProgramPath = c.program;
    sdk.SetActive(true);
    EXPECT_FALSE(sdk.Active());
    EXPECT_EQ(sdk.ResultCode(), c.code);
    EXPECT_EQ(sdk.GetText(c.code), c.text);
    // The detail must contain the short text and may add more.
    EXPECT_NE(sdk.LastErrorDetail().find(c.text), std::string::npos);

    auto status = ProbeBurner(c.program);
    EXPECT_FALSE(status.Available);
    EXPECT_EQ(status.Code, c.code);
    EXPECT_NE(status.Reason.find(c.text), std::string::npos) << status.Reason;
  }
  // ProbeBurner without an argument checks the default program, so this suite needs a working
  // burner program on the machine.
  EXPECT_TRUE(ProbeBurner().Available) << ProbeBurner().Reason;
}

// Without SetActive(true), GetDevices throws with MustBeActive and sets ResultCode to
// brNotInitialized. CreateProject and Burn throw as well.
TEST(BurnerActivation, OperationsNeedAnActiveComponent) {
  TFoxBurnerSDK sdk;
  try {
    sdk.GetDevices();
    // Reached only if GetDevices returned normally.
    FAIL() << "no exception";
  } catch (const EFoxBurnerSDK& e) {
    EXPECT_STREQ(e.what(), burntext::MustBeActive);
  }
  EXPECT_EQ(sdk.ResultCode(), brNotInitialized);
  EXPECT_EQ(sdk.GetText(brNotInitialized), burntext::NotInitialized);
  EXPECT_THROW(sdk.CreateProject(kProjectCD), EFoxBurnerSDK);
  EXPECT_THROW(sdk.Burn(), EFoxBurnerSDK);
}

// While one component is active, a second SetActive(true) throws OnlyOneActive and stays inactive.
// It succeeds once the first has been deactivated.
TEST(BurnerActivation, OnlyOneComponentIsActiveAtATime) {
  TFoxBurnerSDK first;
  first.SetActive(true);
  ASSERT_TRUE(first.Active());
  TFoxBurnerSDK second;
  try {
    second.SetActive(true);
    FAIL() << "no exception";
  } catch (const EFoxBurnerSDK& e) {
    EXPECT_STREQ(e.what(), burntext::OnlyOneActive);
  }
  EXPECT_FALSE(second.Active());
  first.SetActive(false);
  second.SetActive(true);
  EXPECT_TRUE(second.Active());
}

// The script answers -version and -devices at any argument position. The -devices output has one
// info line, which must be skipped, and two drive lines.
TEST(BurnerDevices, DrivesListedByTheProgramAreOffered) {
  TempDir dir;
  TFoxBurnerSDK sdk;
  sdk.ProgramPath = test::WriteFakeProgram(dir.path(), R"(
for a in "$@"; do
  case "$a" in
    -version) echo "R:1: xorriso version   :  1.5.4" ;;
    -devices)
      echo "I:1: Beginning to scan for devices ..."
      echo "R:1: 0  -dev '/dev/sr0' rwrw-- :  'HL-DT-ST' 'DVDRAM GH24NSD1'"
      echo "R:1: 1  -dev '/dev/sr1' rwrw-- :  'ASUS    ' 'BW-16D1HT'" ;;
  esac
done
)")
                        .string();
  sdk.SetActive(true);
  ASSERT_TRUE(sdk.Active());
  ASSERT_EQ(sdk.GetDevices(), brOk);
  ASSERT_EQ(sdk.DeviceCount(), 2);
  // Devices is indexed from 1, so index 1 is the first drive line. Name joins vendor and product,
  // then adds the address in parentheses.
  EXPECT_EQ(sdk.Devices(1).Name(), "HL-DT-ST DVDRAM GH24NSD1 (/dev/sr0)");
  EXPECT_EQ(sdk.Devices(2).Address, "/dev/sr1");
  EXPECT_THROW(sdk.Devices(0), EFoxBurnerSDK);
  EXPECT_THROW(sdk.Devices(3), EFoxBurnerSDK);
  // 0 means no drive is chosen; listing the drives does not pick one.
  EXPECT_EQ(sdk.CurrentDevice(), 0);
  EXPECT_EQ(sdk.SetDevice(2), brOk);
  EXPECT_EQ(sdk.CurrentAddress(), "/dev/sr1");
  // An out-of-range choice fails and keeps the previous choice, 2.
  EXPECT_EQ(sdk.SetDevice(3), brNoDevice);
  EXPECT_EQ(sdk.CurrentDevice(), 2);
  // A new listing forgets the chosen drive.
  ASSERT_EQ(sdk.GetDevices(), brOk);
  EXPECT_EQ(sdk.CurrentDevice(), 0);
}

// The script reports no drives with a SORRY line and exit code 32. GetDevices must turn that into
// success with zero devices.
TEST(BurnerDevices, AnEmptyBusIsAnEmptyListNotAFailure) {
  TempDir dir;
  TFoxBurnerSDK sdk;
  sdk.ProgramPath = test::WriteFakeProgram(dir.path(), R"(
case "$*" in
  *-version*) echo "R:1: xorriso version   :  1.5.4" ;;
  *-devices*) echo "I:1: xorriso : SORRY : No drives found"; exit 32 ;;
esac
)")
                        .string();
  sdk.SetActive(true);
  ASSERT_TRUE(sdk.Active());
  EXPECT_EQ(sdk.GetDevices(), brOk);
  EXPECT_EQ(sdk.DeviceCount(), 0);
}

// The cases run in order against one project, so later ones depend on earlier ones: the first case
// puts a.txt at the root, which makes the second a duplicate. A destination may be "", "/" or a
// path with or without a leading slash, but may not use "..". Names may not contain "/" or be
// "..", and a file and a folder can't share a name in one folder.
TEST_F(BurnerTest, ProjectRefusesDuplicatesAndUnknownFolders) {
  WriteFileBytes(dir / "a.txt", "a");
  WriteFileBytes(dir / "b.txt", "b");
  EXPECT_EQ(sdk.CreateDir("docs", ""), brOk);
  EXPECT_EQ(sdk.CreateDir("inner", "/docs"), brOk);
  struct Case {
    std::function<int()> op;
    int code;
    const char* what;
  } cases[] = {
      {[&] { return sdk.AddFile((dir / "a.txt").string(), ""); }, brOk, "file at the root"},
      {[&] { return sdk.AddFile((dir / "a.txt").string(), "/"); }, brExists, "same name at the root"},
      {[&] { return sdk.AddFile((dir / "a.txt").string(), "docs/inner"); }, brOk, "same name elsewhere"},
      {[&] { return sdk.CreateDir("a.txt", ""); }, brExists, "folder named like a file"},
      {[&] { return sdk.CreateDir("docs", "/"); }, brExists, "folder twice"},
      {[&] { return sdk.AddFile((dir / "b.txt").string(), "/nowhere"); }, brNoDestination, "unknown folder"},
      {[&] { return sdk.CreateDir("x", "/docs/../docs"); }, brNoDestination, "dot-dot in destination"},
      {[&] { return sdk.CreateDir("a/b", ""); }, brBadName, "slash in a name"},
      {[&] { return sdk.CreateDir("..", ""); }, brBadName, "dot-dot as a name"},
      {[&] { return sdk.AddFile((dir / "missing.txt").string(), ""); }, brSourceFile, "missing file"},
      {[&] { return sdk.AddFile(dir.path().string(), ""); }, brSourceFile, "a folder is not a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // On a mismatch, prints the text for the code the component last recorded.
    EXPECT_EQ(c.op(), c.code) << sdk.GetText(sdk.ResultCode());
  }
  // ClearAll empties the tree, so a.txt can go to the root again.
  EXPECT_EQ(sdk.ClearAll(), brOk);
  EXPECT_EQ(sdk.AddFile((dir / "a.txt").string(), ""), brOk);
  EXPECT_EQ(sdk.CreateProject(5), brBadProjectKind);
}

TEST_F(BurnerTest, BurnsTheProjectToAnImageWithVerify) {
  // 700*1024 = 716800 bytes is exactly 350 sectors of 2048, so the extra 17 bytes fall into a
  // 351st, partly filled sector.
  const std::string media = test::PatternBytes(700 * 1024 + 17, 1);
  WriteFileBytes(dir / "backup.qvd", media);
  fs::create_directories(dir / "src");
  // A name with a space, a non-ASCII letter and an asterisk, checked later by extracting it under
  // the same name.
  WriteFileBytes(dir / "src" / "notes ä *.txt", "notes");
  ASSERT_EQ(sdk.AddFile((dir / "backup.qvd").string(), ""), brOk);
  ASSERT_EQ(sdk.CreateDir("Folder One", ""), brOk);
  ASSERT_EQ(sdk.CreateDir("empty", "/Folder One"), brOk);
  ASSERT_EQ(sdk.AddFile((dir / "src" / "notes ä *.txt").string(), "/Folder One"), brOk);
  sdk.SetSwitch(TBurningOptionSwitch::osVerifyAfterBurn, true);
  // An image file as target lets the test read the result back.
  ASSERT_EQ(sdk.SetImageTarget((dir / "out.iso").string()), brOk);
  EventLog events;
  events.Attach(sdk);

  ASSERT_EQ(sdk.Burn(), brOk) << sdk.GetText(sdk.ResultCode());

  ASSERT_FALSE(events.progress.empty());
  // The last report is complete: 100 percent, and bytes written equal the image size. That size
  // must exceed the media file, because the image also holds file system structures.
  EXPECT_EQ(events.progress.back().Percent, 100);
  EXPECT_EQ(events.progress.back().BytesWritten, events.progress.back().ImageSize);
  EXPECT_GT(events.progress.back().BytesWritten, static_cast<int64_t>(media.size()));
  // Exact order: finalize, then burn done with empty error text, then verify of each file in
  // project order with paths from the image root, then a count of 0 errors.
  EXPECT_EQ(events.lines, (std::vector<std::string>{"finalize", "burn done:", "start verify", "verify /backup.qvd",
                                                    "verify /Folder One/notes ä *.txt", "verify done 0"}))
      << events.All();
  // No out.iso.part may remain after a successful burn.
  EXPECT_FALSE(fs::exists(dir / "out.iso.part"));

  TempDir out;
  std::string log;
  ASSERT_EQ(test::ExtractImage(dir / "out.iso", out.path(), &log), 0) << log;
  EXPECT_EQ(ReadFileBytes(out / "backup.qvd"), media);
  EXPECT_EQ(ReadFileBytes(out.path() / "Folder One" / "notes ä *.txt"), "notes");
  EXPECT_TRUE(fs::is_directory(out.path() / "Folder One" / "empty"));
  auto vd = test::ReadVolumeDescriptors(dir / "out.iso");
  // No label was set, and the volume id read back is DataSample.
  EXPECT_EQ(vd.volumeId, "DataSample");
  EXPECT_TRUE(vd.joliet);
}

// Options are copied out, changed and set back. The label is cut to the 32 bytes of the primary
// descriptor, and removing osJolietFileSystem leaves no Joliet descriptor.
TEST_F(BurnerTest, OptionsReachTheImage) {
  WriteFileBytes(dir / "m.qvd", "media");
  ASSERT_EQ(sdk.AddFile((dir / "m.qvd").string(), ""), brOk);
  TBurningOptions options = sdk.Options();
  options.VolumeLabel = "A label that is much longer than thirty-two bytes";
  options.Switches.Exclude(TBurningOptionSwitch::osJolietFileSystem);
  sdk.SetOptions(options);
  ASSERT_EQ(sdk.SetImageTarget((dir / "plain.iso").string()), brOk);
  ASSERT_EQ(sdk.Burn(), brOk) << sdk.GetText(sdk.ResultCode());
  auto vd = test::ReadVolumeDescriptors(dir / "plain.iso");
  // Exactly 32 characters, ending at "than".
  EXPECT_EQ(vd.volumeId, "A label that is much longer than");
  EXPECT_FALSE(vd.joliet);
}

// The OnBurnDone set after Attach replaces the logging one. It changes the source after the image
// is written, so verify compares the image against different bytes.
TEST_F(BurnerTest, VerifyReportsAFileThatDiffersFromTheDisc) {
  WriteFileBytes(dir / "backup.qvd", test::PatternBytes(100000, 2));
  WriteFileBytes(dir / "other.qvd", "unchanged");
  ASSERT_EQ(sdk.AddFile((dir / "backup.qvd").string(), ""), brOk);
  ASSERT_EQ(sdk.AddFile((dir / "other.qvd").string(), ""), brOk);
  sdk.SetSwitch(TBurningOptionSwitch::osVerifyAfterBurn, true);
  ASSERT_EQ(sdk.SetImageTarget((dir / "out.iso").string()), brOk);
  EventLog events;
  events.Attach(sdk);
  // The source changes between writing and verifying.
  sdk.OnBurnDone = [&](const std::string&) {
    std::string bytes = ReadFileBytes(dir / "backup.qvd");
    // XOR 0x40 flips one bit, so the size stays 100000 and only the content comparison can notice.
    bytes[5000] ^= 0x40;
    WriteFileBytes(dir / "backup.qvd", bytes);
  };

  // Burn itself reports the verify failure, with exactly one file counted.
  EXPECT_EQ(sdk.Burn(), brVerifyFailed);
  EXPECT_TRUE(events.Has("verify done 1")) << events.All();
  bool contentError = false;
  for (const auto& l : events.lines)
    if (l.rfind("verify error /backup.qvd: ", 0) == 0 && l.find("differs") != std::string::npos) contentError = true;
  EXPECT_TRUE(contentError) << events.All();
  for (const auto& l : events.lines) EXPECT_EQ(l.find("verify error /other.qvd"), std::string::npos) << l;
  // A failed verify keeps the written image.
  EXPECT_TRUE(fs::exists(dir / "out.iso"));
}

// SetImageTarget accepts a file that is part of the project. Burn then refuses it before writing,
// names the file in the error text and leaves the source unchanged. A target in a folder that
// doesn't exist fails already in SetImageTarget.
TEST_F(BurnerTest, ImageMayNotReplaceAFileItHolds) {
  WriteFileBytes(dir / "backup.qvd", "precious");
  ASSERT_EQ(sdk.AddFile((dir / "backup.qvd").string(), ""), brOk);
  ASSERT_EQ(sdk.SetImageTarget((dir / "backup.qvd").string()), brOk);
  EXPECT_EQ(sdk.Burn(), brImageTarget);
  EXPECT_NE(sdk.GetText(brImageTarget).find("backup.qvd"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(dir / "backup.qvd"), "precious");
  EXPECT_EQ(sdk.SetImageTarget((dir / "no-folder" / "x.iso").string()), brImageTarget);
}

TEST_F(BurnerTest, BurnNeedsADriveAndFilesThatStillExist) {
  WriteFileBytes(dir / "m.qvd", "media");
  ASSERT_EQ(sdk.AddFile((dir / "m.qvd").string(), ""), brOk);
  // No drive chosen and no image target set gives brNoDevice.
  EXPECT_EQ(sdk.Burn(), brNoDevice);
  ASSERT_EQ(sdk.SetImageTarget((dir / "out.iso").string()), brOk);
  fs::remove(dir / "m.qvd");
  // Burn checks the added files again, so removing one after AddFile fails before any image is
  // created.
  EXPECT_EQ(sdk.Burn(), brSourceFile);
  EXPECT_FALSE(fs::exists(dir / "out.iso"));
}

// The script answers -version, then prints one progress line and a FAILURE line for the burn and
// exits 32. The existing out.iso checks that a failed burn does not replace an earlier image.
TEST(BurnerFailure, AFailedBurnKeepsTheOlderImageAndNamesTheProblem) {
  TempDir dir;
  TFoxBurnerSDK sdk;
  sdk.ProgramPath = test::WriteFakeProgram(dir.path(), R"(
case "$*" in
  *-version*) echo "R:1: xorriso version   :  1.5.4"; exit 0 ;;
esac
echo "I:1: xorriso : UPDATE : Writing:      100s   10.0%   fifo  90%  buf  80%"
echo "I:1: xorriso : FAILURE : Image size 4000s exceeds free space on media 300s"
echo "I:1: xorriso : NOTE : -return_with SORRY 32 triggered by problem severity FAILURE"
exit 32
)")
                        .string();
  sdk.SetActive(true);
  ASSERT_TRUE(sdk.Active());
  ASSERT_EQ(sdk.CreateProject(kProjectDVD), brOk);
  WriteFileBytes(dir / "m.qvd", "media");
  WriteFileBytes(dir / "out.iso", "older image");
  ASSERT_EQ(sdk.AddFile((dir / "m.qvd").string(), ""), brOk);
  ASSERT_EQ(sdk.SetImageTarget((dir / "out.iso").string()), brOk);
  EventLog events;
  events.Attach(sdk);

  EXPECT_EQ(sdk.Burn(), brProgramFailed);
  EXPECT_NE(sdk.GetText(brProgramFailed).find("exceeds free space"), std::string::npos);
  ASSERT_EQ(events.progress.size(), 1u);
  // 100 sectors times 2048 bytes. "buf 80%" becomes DeviceBuffer and "fifo 90%" becomes Cache.
  EXPECT_EQ(events.progress[0].BytesWritten, 100 * 2048);
  EXPECT_DOUBLE_EQ(events.progress[0].DeviceBuffer, 80);
  EXPECT_DOUBLE_EQ(events.progress[0].Cache, 90);
  ASSERT_FALSE(events.lines.empty());
  // The first event is burn done with the FAILURE text after a fixed prefix; no finalize comes
  // before it.
  EXPECT_NE(events.lines[0].find("burn done:The burner program reported an error: Image size"), std::string::npos)
      << events.All();
  EXPECT_EQ(ReadFileBytes(dir / "out.iso"), "older image");
  EXPECT_FALSE(fs::exists(dir / "out.iso.part"));
}

// After one progress line the script execs sleep, so the child process is the 30-second sleep
// itself. Abort is called from inside OnProcess.
TEST(BurnerFailure, AbortStopsARunningBurn) {
  TempDir dir;
  TFoxBurnerSDK sdk;
  sdk.ProgramPath = test::WriteFakeProgram(dir.path(), R"(
case "$*" in
  *-version*) echo "R:1: xorriso version   :  1.5.4"; exit 0 ;;
esac
echo "I:1: xorriso : UPDATE : Writing:      100s   1.0%   fifo  90%  buf  80%"
exec sleep 30
)")
                        .string();
  sdk.SetActive(true);
  ASSERT_TRUE(sdk.Active());
  ASSERT_EQ(sdk.CreateProject(kProjectCD), brOk);
  WriteFileBytes(dir / "m.qvd", "media");
  ASSERT_EQ(sdk.AddFile((dir / "m.qvd").string(), ""), brOk);
  ASSERT_EQ(sdk.SetImageTarget((dir / "out.iso").string()), brOk);
  sdk.OnProcess = [&](const TProcessInfo&) { sdk.Abort(); };
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sdk.Burn(), brAborted);
  // The 10-second bound shows the child was stopped rather than waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(fs::exists(dir / "out.iso"));
}

// After a burn, Erase turns the image's media status from written to blank and reports OnEraseDone
// with empty error text. EjectDevice still succeeds on an image target.
TEST_F(BurnerTest, EraseBlanksAWrittenImage) {
  WriteFileBytes(dir / "m.qvd", "media");
  ASSERT_EQ(sdk.AddFile((dir / "m.qvd").string(), ""), brOk);
  ASSERT_EQ(sdk.SetImageTarget((dir / "rw.iso").string()), brOk);
  ASSERT_EQ(sdk.Burn(), brOk);
  EXPECT_NE(test::InspectImage(dir / "rw.iso", {}).find("is written"), std::string::npos);
  EventLog events;
  events.Attach(sdk);
  ASSERT_EQ(sdk.Erase(), brOk) << sdk.GetText(sdk.ResultCode());
  EXPECT_EQ(events.lines, std::vector<std::string>{"erase done:"});
  EXPECT_NE(test::InspectImage(dir / "rw.iso", {}).find("is blank"), std::string::npos);
  EXPECT_EQ(sdk.EjectDevice(), brOk);  // nothing to eject for a file
}

}  // namespace
}  // namespace qb
