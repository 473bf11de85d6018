// daemon --install-user-service / --remove-user-service as the real program, with
// XDG_CONFIG_HOME in a temporary folder and no user service manager to reach (an
// empty XDG_RUNTIME_DIR, no session bus); the units it writes and the one CMake
// installs are checked with systemd-analyze.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "RunCli.h"
#include "platform/UserService.h"
#include "support/TempDir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

// Sets or (nullopt) unsets one environment variable for its lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (m_old)
      ::setenv(m_name, m_old->c_str(), 1);
    else
      ::unsetenv(m_name);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

// `systemd-analyze verify --user` on one unit file, offline: its runtime folder is
// a temporary one (without one it cannot set up the user manager it simulates), and
// man pages are not looked up. Warnings count: the output must be empty.
void ExpectUnitVerifies(const fs::path& unit) {
  test::TempDir runtime;
  ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path().string());
  const test::CliResult r = test::RunProgram("systemd-analyze", {"--man=no", "verify", "--user", unit.string()});
  ASSERT_NE(r.exitCode, 127) << "systemd-analyze (Debian package systemd) is needed: " << r.err;
  EXPECT_EQ(r.exitCode, 0) << unit << "\n" << r.out << r.err;
  EXPECT_EQ(r.out + r.err, "") << unit;
}

class UserService : public ::testing::Test {
 protected:
  fs::path UnitDir() const { return config.path() / "systemd" / "user"; }
  fs::path Unit() const { return UnitDir() / platform::kUserServiceName; }
  fs::path Link() const { return UnitDir() / "default.target.wants" / platform::kUserServiceName; }

  test::TempDir home;
  test::TempDir config;
  test::TempDir runtime;
  ScopedEnv homeEnv{"HOME", home.path().string()};
  ScopedEnv configEnv{"XDG_CONFIG_HOME", config.path().string()};
  ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.path().string()};
  ScopedEnv busEnv{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
};

// The program and the data folder travel through ExecStart= quoting: blanks, "%"
// (a specifier), "$" (a variable), quotes and backslashes must come out as they
// went in. The program is a copy in such a folder (systemd-analyze fails when the
// path it reads back is not an executable file), except where systemd takes no
// such program path at all (quotes, backslashes).
TEST_F(UserService, InstallWritesAVerifiableUnitAndItsLinkRemoveTakesThemAway) {
  struct Case {
    const char* folder;  // of the data folder
    const char* quoted;  // how it appears in ExecStart=
    const char* bin;     // folder of the program's copy
  };
  const Case cases[] = {
      {"plain", "plain", "bin"},
      {"with space", "with space", "bin with space"},
      {"100% $HOME ${USER}", "100%% $$HOME $${USER}", "bin 100% $HOME ${USER}"},
      {"quote\" back\\slash 'single'", "quote\\\" back\\\\slash 'single'", "bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    test::TempDir scratch;
    const fs::path data = scratch / c.folder;
    const fs::path bin = scratch / c.bin;
    fs::create_directories(data);
    fs::create_directories(bin);
    const fs::path cli = bin / "quillbay-cli";
    fs::copy_file(QB_CLI_PATH, cli);

    const test::CliResult installed =
        test::RunProgram(cli.string(), {"--data-dir", data.string(), "daemon", "--install-user-service"});
    ASSERT_EQ(installed.exitCode, 0) << installed.err;
    EXPECT_NE(installed.out.find("starts at the next log-in"), std::string::npos) << installed.out;
    const std::string text = test::ReadFileBytes(Unit());
    const std::string quotedScratch = scratch.path().string();  // temp names need no escapes
    const std::string program = bin.string();
    std::string programQuoted;  // the program's path: "%" doubled, "$" literal
    for (char ch : program) {
      if (ch == '%')
        programQuoted += "%%";
      else if (ch == '"' || ch == '\\')
        programQuoted += std::string("\\") + ch;
      else
        programQuoted += ch;
    }
    const std::string exec = "\nExecStart=\"" + programQuoted + "/quillbay-cli\" daemon --data-dir \"" + quotedScratch +
                             "/" + c.quoted + "\"\n";
    EXPECT_NE(text.find(exec), std::string::npos) << text << "\nwanted:" << exec;
    ASSERT_TRUE(fs::is_symlink(Link()));
    EXPECT_EQ(fs::read_symlink(Link()), Unit());
    ExpectUnitVerifies(Unit());

    const test::CliResult removed = test::RunProgram(cli.string(), {"daemon", "--remove-user-service"});
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(Link())));
    EXPECT_FALSE(fs::exists(Unit()));
  }
}

// A program path systemd would refuse to run is refused before anything is written.
TEST_F(UserService, AProgramPathSystemdCannotRunIsRefused) {
  for (const char* folder : {"bin \"quoted\"", "bin 'single'", "bin back\\slash"}) {
    SCOPED_TRACE(folder);
    test::TempDir scratch;
    fs::create_directories(scratch / folder);
    const fs::path cli = scratch / folder / "quillbay-cli";
    fs::copy_file(QB_CLI_PATH, cli);
    const test::CliResult r = test::RunProgram(cli.string(), {"daemon", "--install-user-service"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("systemd cannot run a program whose path holds"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(UnitDir()));
  }
}

// Without --data-dir the unit names none: the daemon finds the default data folder
// as every command does.
TEST_F(UserService, WithoutDataDirTheUnitNamesNone) {
  const test::CliResult r = test::RunCli({"daemon", "--install-user-service"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string text = test::ReadFileBytes(Unit());
  EXPECT_NE(text.find("\nExecStart=\"" + fs::canonical(QB_CLI_PATH).string() + "\" daemon\n"), std::string::npos)
      << text;
}

// A step that fails is reported as a failure, with the reason, and nothing claims
// the service is there.
TEST_F(UserService, FailuresEndWithExitCode1AndTheReason) {
  // The unit folder cannot be made: a plain file holds its place.
  test::WriteFileBytes(config / "systemd", "not a folder");
  const test::CliResult install = test::RunCli({"daemon", "--install-user-service"});
  EXPECT_EQ(install.exitCode, 1);
  EXPECT_NE(install.err.find("was not installed"), std::string::npos) << install.err;
  EXPECT_EQ(install.out, "");

  // Written, but the wants folder is a file: not enabled, so not installed.
  fs::remove(config / "systemd");
  fs::create_directories(UnitDir());
  test::WriteFileBytes(UnitDir() / "default.target.wants", "not a folder");
  const test::CliResult enable = test::RunCli({"daemon", "--install-user-service"});
  EXPECT_EQ(enable.exitCode, 1);
  EXPECT_NE(enable.err.find("enabling it failed"), std::string::npos) << enable.err;

  // The options exclude each other and --once.
  EXPECT_EQ(test::RunCli({"daemon", "--install-user-service", "--remove-user-service"}).exitCode, 2);
  EXPECT_EQ(test::RunCli({"daemon", "--install-user-service", "--once"}).exitCode, 2);
}

// The unit CMake installs, in its build-tree form (naming the built program, so that
// systemd-analyze finds it), and the installed form's ExecStart=.
TEST(InstalledUserUnit, VerifiesAndRunsTheInstalledProgram) {
  ExpectUnitVerifies(QB_DAEMON_UNIT_BUILD_TREE);
  const std::string text = test::ReadFileBytes(QB_DAEMON_UNIT_INSTALLED);
  EXPECT_NE(text.find("\nExecStart=\"" QB_INSTALLED_CLI "\" daemon\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nRestart=on-failure\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nWantedBy=default.target\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace qb
