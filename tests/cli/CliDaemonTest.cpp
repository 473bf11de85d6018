// The daemon loop driven in-process with a fake engine, and `daemon --once` as
// the real program.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "RunCli.h"
#include "cli/Commands.h"
#include "cli/Daemon.h"
#include "model/BackupEngine.h"
#include "scheduler/Scheduler.h"
#include "support/TempDir.h"

extern char** environ;

namespace qb {
namespace {

using namespace std::chrono_literals;

// A run that adds a session through the host's main-thread call, then waits
// until it is released (or cancelled), then ends the way an engine does.
class FakeEngine : public TCustomBackupEngine {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int cancelled = 0;
    bool release = false;
    std::function<void()> onRunThread;  // extra work on the run's thread
    std::vector<std::thread> threads;
  };

  FakeEngine(Shared& shared, IRunHost& host) : m_shared(shared), m_host(host) {}

  void Start() override {
    std::lock_guard lock(m_shared.mutex);
    ++m_shared.started;
    m_shared.changed.notify_all();
    m_shared.threads.emplace_back([this] { Run(); });
  }
  void Cancel() override {
    std::lock_guard lock(m_shared.mutex);
    ++m_shared.cancelled;
    m_cancel = true;
    m_shared.changed.notify_all();
  }

 private:
  void Run() {
    m_host.RunOnMainThread([this] { Job->NewSession(); });
    if (m_shared.onRunThread) m_shared.onRunThread();
    TRunInfo run;
    run.Job = Job;
    {
      std::unique_lock lock(m_shared.mutex);
      m_shared.changed.wait(lock, [this] { return m_shared.release || m_cancel; });
      // A released run has done its work: a cancel that comes after is too late.
      run.Result.Cancelled = !m_shared.release;
    }
    m_host.FinishProgress(run, {}, false);
    // The job drops its reference here: the engine must not be touched after.
    TCustomBackupJob* job = Job;
    m_host.RunOnMainThread([job] { job->EngineTerminated(); });
  }

  Shared& m_shared;
  IRunHost& m_host;
  bool m_cancel = false;
};

class DaemonLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEngineFactory([this](TCustomBackupJob&, uint8_t, std::shared_ptr<const TJobSnapshot>) {
      return std::make_shared<FakeEngine>(fake, host);
    });
  }
  void TearDown() override {
    {
      std::lock_guard lock(fake.mutex);
      fake.release = true;
      fake.changed.notify_all();
    }
    for (auto& t : fake.threads) t.join();
    SetEngineFactory(nullptr);
  }

  std::unique_ptr<TBackupManager> Load() const {
    TManagerOptions options;
    options.DataDir = data.path();
    auto manager = std::make_unique<TBackupManager>(options);
    manager->Load();
    return manager;
  }
  // A job whose "every minute" schedule last ran `ago` days back.
  std::string AddJob(const std::string& name, double ago, bool password = false) {
    auto manager = Load();
    TCustomBackupJob* job = manager->NewJob();
    job->Name = name;
    job->MediaFileName = "/m/" + name + ".qvd";
    job->Password = password;
    auto& s = dynamic_cast<TScheduler&>(job->Scheduler());
    s.Interval = TScheduleInterval::siEvery;
    s.EveryMinutes = 1;
    s.SetEnabled(true);
    s.LastRun = Now() - ago;
    manager->Save();
    return job->ID;
  }
  int Run(bool once) {
    cli::TDaemonOptions options;
    options.LoadManager = [this] { return Load(); };
    options.Once = once;
    options.TickInterval = 50ms;
    options.Stop = &stop;
    options.Host = &host;
    options.Out = &out;
    options.Err = &err;
    return cli::RunDaemon(queue, options);
  }
  // True once the daemon loop, running on the thread that owns `queue`, has run
  // work posted from another thread (within `deadline`): it is past its first tick
  // and keeps serving its queue. False when the loop does not answer.
  bool DaemonAnswers(std::chrono::milliseconds deadline) {
    auto answered = std::make_shared<std::promise<void>>();
    std::future<void> reply = answered->get_future();
    queue.Post([answered] { answered->set_value(); });
    return reply.wait_for(deadline) == std::future_status::ready;
  }
  void ReleaseRuns() {
    std::lock_guard lock(fake.mutex);
    fake.release = true;
    fake.changed.notify_all();
  }

  test::TempDir data;
  cli::TMainThreadQueue queue;
  std::ostringstream out, err;
  cli::TDaemonRunHost host{queue, err};
  FakeEngine::Shared fake;
  std::atomic<bool> stop{false};
};

TEST_F(DaemonLoop, OnceStartsTheDueJobsWaitsForThemAndSavesWhatTheyChanged) {
  const std::string due = AddJob("Due", 1.0);
  const std::string notDue = AddJob("NotDue", 10.0 / 86400);  // ten seconds ago
  // Released while the daemon is waiting for the run, after it started it.
  std::thread releaser([this] {
    {
      std::unique_lock lock(fake.mutex);
      EXPECT_TRUE(fake.changed.wait_for(lock, 20s, [this] { return fake.started == 1; })) << "the run never started";
    }
    EXPECT_TRUE(DaemonAnswers(20s)) << "the daemon stopped serving its queue while the run went on";
    ReleaseRuns();
  });
  const TDateTime before = Now();
  EXPECT_EQ(Run(/*once=*/true), cli::kOk) << err.str();
  releaser.join();

  EXPECT_EQ(fake.started, 1);
  EXPECT_EQ(fake.cancelled, 0);
  auto manager = Load();
  TCustomBackupJob* dueJob = manager->FindJob(due);
  ASSERT_EQ(dueJob->Sessions.size(), 1u);  // the run's session reached config.dat
  const auto& dueSchedule = dynamic_cast<const TScheduler&>(dueJob->Scheduler());
  EXPECT_GE(dueSchedule.LastRun, before - 1.0 / 86400);
  EXPECT_TRUE(manager->FindJob(notDue)->Sessions.empty());
  EXPECT_NE(out.str().find("Backup started: \"Due\""), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("Backup ended: \"Due\""), std::string::npos) << out.str();
}

// The desktop program and the daemon tick their own copies of the schedules on one
// data folder. Whichever starts a due job first, the other one, whose copy still
// holds the old last run, does not start it again: one run, one session.
TEST_F(DaemonLoop, ADueJobRunsOnceWhenTwoScheduleRunnersShareTheDataFolder) {
  for (const bool desktopFirst : {false, true}) {
    SCOPED_TRACE(desktopFirst ? "the desktop program ticks first" : "the daemon ticks first");
    for (const char* file : {"config.dat", "scheduled-runs.txt"}) std::filesystem::remove(data / file);
    {
      std::lock_guard lock(fake.mutex);
      fake.started = 0;
      fake.release = false;
    }
    const std::string id = AddJob("Due", 1.0);
    // The desktop program read config.dat before either runner ticked.
    auto desktop = Load();
    TCustomBackupJob* desktopJob = desktop->FindJob(id);
    // Its runs report through the daemon's queue, which this thread pumps.
    auto finishDesktopRun = [&] {
      ReleaseRuns();
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (desktopJob->Engine && std::chrono::steady_clock::now() < deadline) queue.RunPending(50ms);
      ASSERT_EQ(desktopJob->Engine, nullptr);
    };
    if (desktopFirst) {
      desktop->SchedulerTimer();
      ASSERT_NE(desktopJob->Engine, nullptr);
      EXPECT_EQ(Run(/*once=*/true), cli::kOk) << err.str();
      finishDesktopRun();
    } else {
      fake.onRunThread = [this] { ReleaseRuns(); };
      EXPECT_EQ(Run(/*once=*/true), cli::kOk) << err.str();
      fake.onRunThread = nullptr;
      desktop->SchedulerTimer();
      finishDesktopRun();
    }
    EXPECT_EQ(fake.started, 1);
    desktop->Save();  // keeps the sessions the daemon added
    auto manager = Load();
    EXPECT_EQ(manager->FindJob(id)->Sessions.size(), 1u);
  }
}

TEST_F(DaemonLoop, StopCancelsTheRunsAndWaitsForTheirEnd) {
  AddJob("Long", 1.0);
  std::thread stopper([this] {
    std::unique_lock lock(fake.mutex);
    fake.changed.wait(lock, [this] { return fake.started == 1; });
    stop = true;
  });
  EXPECT_EQ(Run(/*once=*/false), cli::kCancelled) << err.str();
  stopper.join();
  EXPECT_EQ(fake.started, 1);
  EXPECT_EQ(fake.cancelled, 1);
  EXPECT_FALSE(fake.release);  // it ended because of the cancel
  EXPECT_NE(out.str().find("Backup ended: \"Long\""), std::string::npos);
}

TEST_F(DaemonLoop, EditsMadeByOtherCommandsDuringARunAreKept) {
  const std::string id = AddJob("Due", 1.0);
  // Another command adds a job and changes this one's media while the run goes.
  fake.onRunThread = [this, id] {
    auto other = Load();
    other->NewJob()->Name = "Added meanwhile";
    other->FindJob(id)->MediaFileName = "/elsewhere.qvd";
    other->Save();
    ReleaseRuns();
  };
  EXPECT_EQ(Run(/*once=*/true), cli::kOk) << err.str();
  auto manager = Load();
  ASSERT_EQ(manager->Jobs.size(), 2u);
  EXPECT_EQ(manager->Jobs[1]->Name, "Added meanwhile");
  EXPECT_EQ(manager->FindJob(id)->MediaFileName, "/elsewhere.qvd");
  EXPECT_EQ(manager->FindJob(id)->Sessions.size(), 1u);
}

TEST_F(DaemonLoop, PicksUpScheduleChangesMadeWhileItRuns) {
  std::thread editor([this] {
    // The daemon has ticked on the settings without the job before it is added.
    EXPECT_TRUE(DaemonAnswers(20s)) << "the daemon loop never ran";
    std::unique_lock lock(fake.mutex);
    EXPECT_EQ(fake.started, 0);
    lock.unlock();
    AddJob("Later", 1.0);
    lock.lock();
    EXPECT_TRUE(fake.changed.wait_for(lock, 20s, [this] { return fake.started == 1; }))
        << "the added job never started";
    fake.release = true;
    fake.changed.notify_all();
    stop = true;
  });
  EXPECT_EQ(Run(/*once=*/false), cli::kOk) << err.str();
  editor.join();
  EXPECT_EQ(fake.started, 1);
}

TEST_F(DaemonLoop, PasswordProtectedJobsAreNotStartedAndSaySo) {
  AddJob("Locked", 1.0, /*password=*/true);
  EXPECT_EQ(Run(/*once=*/true), cli::kOk);
  EXPECT_EQ(fake.started, 0);
  EXPECT_NE(err.str().find("password-protected"), std::string::npos) << err.str();
}

TEST_F(DaemonLoop, AConfigThatNoLongerLoadsIsLeftAloneAndTheOldSettingsGoOn) {
  AddJob("Due", 1.0);
  const std::string broken = "<Configuration RestoreLocation=\"x\"/>";
  fake.onRunThread = [this, &broken] {
    test::WriteFileBytes(data / "config.dat", broken);
    ReleaseRuns();
  };
  EXPECT_EQ(Run(/*once=*/true), cli::kOk);
  EXPECT_EQ(test::ReadFileBytes(data / "config.dat"), broken);
  EXPECT_NE(err.str().find("RestoreLocation"), std::string::npos) << err.str();
}

TEST(DaemonCommand, OnceRecordsTheFirstCheckOfANewSchedule) {
  test::TempDir data;
  const std::string dir = data.path().string();
  ASSERT_EQ(test::RunCli({"--data-dir", dir, "job", "add", "J", "--media", "/j.qvd"}).exitCode, 0);
  ASSERT_EQ(test::RunCli({"--data-dir", dir, "job", "schedule", "J", "--every", "60"}).exitCode, 0);
  auto lastRun = [&] {
    TManagerOptions options;
    options.DataDir = data.path();
    TBackupManager manager(options);
    manager.Load();
    return dynamic_cast<const TScheduler&>(manager.Jobs[0]->Scheduler()).LastRun;
  };
  EXPECT_EQ(lastRun(), 0);
  const TDateTime before = Now();
  auto r = test::RunCli({"--data-dir", dir, "daemon", "--once"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The schedule counts from its first check, and a restarted daemon keeps that.
  EXPECT_GE(lastRun(), before - 1.0 / 86400);
  EXPECT_LE(lastRun(), Now());
}

TEST(DaemonCommand, OnceRunsADueJobAsASilentBackup) {
  test::TempDir data, source;
  std::filesystem::create_directories(source / "sub");
  test::WriteFileBytes(source / "a.txt", "alpha\n");
  test::WriteFileBytes(source / "sub/b.txt", std::string(100000, 'b'));
  const std::string dir = data.path().string(), media = (data / "daily.qvd").string();
  ASSERT_EQ(test::RunCli({"--data-dir", dir, "job", "add", "Daily", "--media", media, "--folder",
                          source.path().string(), "--compression", "fast"})
                .exitCode,
            0);
  ASSERT_EQ(test::RunCli({"--data-dir", dir, "job", "schedule", "Daily", "--every", "1"}).exitCode, 0);
  TManagerOptions options;
  options.DataDir = data.path();
  {
    TBackupManager manager(options);
    manager.Load();
    dynamic_cast<TScheduler&>(manager.Jobs[0]->Scheduler()).LastRun = Now() - 1;
    manager.Save();
  }
  auto r = test::RunCli({"--data-dir", dir, "daemon", "--once"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Backup ended: \"Daily\""), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::exists(media));
  TBackupManager manager(options);
  manager.Load();
  ASSERT_EQ(manager.Jobs[0]->Sessions.size(), 1u) << r.err;
  EXPECT_EQ(manager.Jobs[0]->Sessions[0]->MediaFileName, media);
  EXPECT_GT(dynamic_cast<const TScheduler&>(manager.Jobs[0]->Scheduler()).LastRun, Now() - 0.01);
  const std::string log = test::ReadFileBytes(data / "log.txt");
  EXPECT_NE(log.find(media), std::string::npos) << log;
}

// With no run going, every request to stop ends the daemon at once with 0.
TEST(DaemonCommand, EndsCleanlyOnEveryStopSignal) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    test::TempDir data;
    std::string exe = QB_CLI_PATH, dataArg = "--data-dir", dir = data.path().string(), cmd = "daemon";
    char* argv[] = {exe.data(), dataArg.data(), dir.data(), cmd.data(), nullptr};
    // Started with the signal blocked: it waits until the daemon is ready for it.
    // Its default action is restored, whatever this test was started with (nohup).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, sig);
    posix_spawnattr_setsigmask(&attr, &blocked);
    posix_spawnattr_setsigdefault(&attr, &blocked);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, &attr, argv, environ), 0);
    posix_spawnattr_destroy(&attr);
    ASSERT_EQ(::kill(pid, sig), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
}  // namespace qb
