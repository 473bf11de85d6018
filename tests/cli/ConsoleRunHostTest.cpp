/*
 * Tests the console host used while a job runs. It checks that work from other threads runs on the
 * main thread while that thread pumps. It also covers the overwrite and insert-media prompts with
 * and without a terminal, the one-line progress text, the rate meter behind it, and the notice
 * host that answers a job password once. Prompts read from and write to in-memory or temporary
 * FILE streams instead of the console, so each test sees exactly what was read and printed.
 */
#include "cli/ConsoleRunHost.h"
#include "engine/RateMeter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

namespace qb {
namespace {

// A FILE over a fixed text, for prompt answers; closed with the object.
struct TextFile {
  // bytes is filled before the body opens the stream over it, and it is destroyed only after the
  // destructor body has closed the stream.
  explicit TextFile(std::string text) : bytes(std::move(text)) { file = ::fmemopen(bytes.data(), bytes.size(), "r"); }
  ~TextFile() { std::fclose(file); }
  std::string bytes;
  std::FILE* file;
};

struct SinkFile {
  SinkFile() { file = std::tmpfile(); }
  ~SinkFile() { std::fclose(file); }
  // Flushes pending output and rereads from the start, so it returns everything written so far and
  // can be called more than once.
  std::string Text() const {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
    return text;
  }
  std::FILE* file;
};

TEST(ConsoleRunHost, WorkFromOtherThreadsRunsOnTheMainThreadWhileItPumps) {
  TConsoleRunHost host{{}};
  const auto main = std::this_thread::get_id();
  std::thread::id ranOn;
  bool threw = false;
  bool finished = false;
  // Each call on the worker is expected to wait until the main thread has run the work. The
  // exception from the second call is expected to be rethrown on the worker.
  std::thread worker([&] {
    host.RunOnMainThread([&] { ranOn = std::this_thread::get_id(); });
    try {
      host.RunOnMainThread([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error& e) {
      threw = std::string(e.what()) == "boom";
    }
    host.RunOnMainThread([&] { finished = true; });
  });
  // Pumps queued work on this thread until the worker's last call has run. By then ranOn and threw
  // have been set.
  host.PumpUntil([&] { return finished; });
  worker.join();
  EXPECT_EQ(ranOn, main);
  EXPECT_TRUE(threw);
  // On the main thread itself the work runs at once.
  bool direct = false;
  host.RunOnMainThread([&] { direct = true; });
  EXPECT_TRUE(direct);
}

TEST(ConsoleRunHost, PromptsWithoutATerminalCancelWithoutReading) {
  TextFile in("y\n");
  SinkFile out;
  TConsoleRunHost host{{false, /*Interactive=*/false, out.file, in.file}};
  std::string name = "/m/b.qvd";
  // Without a terminal, both prompts must decline and leave the name unchanged. The media name
  // still appears in the output.
  EXPECT_FALSE(host.AskOverwriteMedia(name));
  EXPECT_FALSE(host.AskInsertMedia(name));
  EXPECT_EQ(name, "/m/b.qvd");
  EXPECT_EQ(std::ftell(in.file), 0);  // stdin untouched
  EXPECT_NE(out.Text().find("/m/b.qvd"), std::string::npos);
  // No burning dialog here: the user learns how to burn the media file.
  host.ShowBurning(TRunInfo{}, "/m/b.qvd", true);
  // The printed hint is a ready command line that quotes the media path and adds --dvd.
  EXPECT_NE(out.Text().find("quillbay-cli burn \"/m/b.qvd\" --dvd"), std::string::npos) << out.Text();
}

TEST(ConsoleRunHost, InteractivePromptAnswers) {
  struct Case {
    const char* input;
    bool ok;
    const char* name;
  } cases[] = {
      {"y\n", true, "/m/b.qvd"},  {"\n", false, "/m/b.qvd"},
      {"n\n", false, "/m/b.qvd"}, {"/other/c.qvd\n", true, "/other/c.qvd"},
      {"", false, "/m/b.qvd"},  // end of input
  };
  // An empty line, "n" or end of input declines, and "y" accepts the current name. Any other line
  // is taken as a new path, and accepted.
  for (const auto& c : cases) {
    TextFile in(c.input);
    SinkFile out;
    TConsoleRunHost host{{false, true, out.file, in.file}};
    std::string name = "/m/b.qvd";
    EXPECT_EQ(host.AskOverwriteMedia(name), c.ok) << c.input;
    EXPECT_EQ(name, c.name) << c.input;
  }
  TextFile in("/found/b.qvd\n");
  SinkFile out;
  TConsoleRunHost host{{false, true, out.file, in.file}};
  std::string name = "/m/b.qvd";
  // The insert-media prompt likewise takes a typed path as the new name.
  EXPECT_TRUE(host.AskInsertMedia(name));
  EXPECT_EQ(name, "/found/b.qvd");
}

TEST(ConsoleRunHost, ProgressLineShowsFilesBytesRateAndTimeLeft) {
  TRunProgress p;
  p.SetStatusText("Backup Files ...");
  p.SetProcessingText("a.txt");
  p.ProcessedFiles = 3;
  p.EstimatedFiles = 10;
  p.CopiedBytes = 1000 * 1024;
  p.EstimatedTotal = 4000 * 1024;
  // The percentage follows bytes, 1000/4000 KiB = 25%, not files (30%). 1000 KiB over 2.0 gives
  // 500.00 KB/s, and the remaining 3000 KiB at that rate take 6 s, shown as 00:06. 1000 KiB shows
  // as 0.98 MB, counted in units of 1024.
  std::string line = TConsoleRunHost::ProgressLine(p, 2.0, 200);
  EXPECT_NE(line.find("[25%] Backup Files ..."), std::string::npos) << line;
  EXPECT_NE(line.find("3/10 files"), std::string::npos) << line;
  EXPECT_NE(line.find("0.98 MB / 3.91 MB"), std::string::npos) << line;
  EXPECT_NE(line.find("500.00 KB/s"), std::string::npos) << line;
  EXPECT_NE(line.find("00:06 left"), std::string::npos) << line;
  EXPECT_NE(line.find("a.txt"), std::string::npos) << line;
  // The last argument caps the line's length: at 30 columns the line must be cut to fit.
  EXPECT_LE(TConsoleRunHost::ProgressLine(p, 2.0, 30).size(), 30u);
}

// The rate is the bytes of the last five seconds: a stall of a moment moves it a
// little, a lasting change takes it over within the window.
TEST(RateMeter, RateOverTheLastSecondsAndTimeLeft) {
  TRateMeter meter(5.0);
  // Add takes a time in seconds and a running byte total.
  meter.Add(0.0, 0);
  meter.Add(0.5, 500);
  EXPECT_FALSE(meter.Rate());                                                       // less than a second seen
  for (int tenth = 6; tenth <= 100; ++tenth) meter.Add(tenth / 10.0, tenth * 100);  // 1000 B/s
  ASSERT_TRUE(meter.Rate());
  EXPECT_NEAR(*meter.Rate(), 1000.0, 1e-6);
  // 20000 total minus the 10000 already counted, at 1000 B/s, leaves 10 s.
  EXPECT_NEAR(*meter.SecondsLeft(20000), 10.0, 1e-6);
  meter.Add(10.5, 10000);  // half a second without progress
  // Over the window from 5.5 s to 10.5 s the total grew from 5500 to 10000, so 4500 bytes in 5 s
  // is 900 B/s.
  EXPECT_NEAR(*meter.Rate(), 900.0, 1.0);
  for (int tenth = 106; tenth <= 200; ++tenth) meter.Add(tenth / 10.0, 10000 + (tenth - 105) * 300);
  // From 10.6 s the total rises 300 bytes per tenth of a second. By 20.0 s the 5 s window covers
  // only that stretch.
  EXPECT_NEAR(*meter.Rate(), 3000.0, 1e-6);  // the window holds the new rate only
  // A total below the bytes already counted gives zero, not a negative time.
  EXPECT_EQ(*meter.SecondsLeft(100), 0.0);   // past the total
  TRateMeter stalled;
  stalled.Add(0, 100);
  stalled.Add(3, 100);
  EXPECT_EQ(*stalled.Rate(), 0.0);
  // With no growth over 3 s the rate is 0, and no time-left value is given.
  EXPECT_FALSE(stalled.SecondsLeft(1000));
  // 75 s shows as minutes and seconds. Three hours, one minute and one second gains an hour field,
  // and a negative count shows as dashes.
  EXPECT_EQ(ClockText(75), "01:15");
  EXPECT_EQ(ClockText(3 * 3600 + 61), "3:01:01");
  EXPECT_EQ(ClockText(-1), "--:--");
}

TEST(ConsoleNoticeHost, AnswersTheJobPasswordOnce) {
  SinkFile out;
  TConsoleNoticeHost notices(out.file);
  std::string typed;
  // Before SetPassword the host has no answer, and it records that a password was missing.
  EXPECT_FALSE(notices.AskPassword("m", typed));
  EXPECT_TRUE(notices.PasswordMissing());
  notices.SetPassword("secret");
  EXPECT_TRUE(notices.AskPassword("m", typed));
  EXPECT_EQ(typed, "secret");
  EXPECT_FALSE(notices.AskPassword("m", typed));  // a wrong password is not retried
  // The invalid-password error is recorded as a rejection and printed as a single line.
  notices.ShowError("Invalid password.");
  EXPECT_TRUE(notices.PasswordRejected());
  EXPECT_EQ(out.Text(), "Invalid password.\n");
}

}  // namespace
}  // namespace qb
