/*
 * Exercises the media commands end to end: sessions, ls, import and restore. Each test uses either
 * a shared sample media file copied into its data folder, or media written by the tests themselves
 * through job add and backup. MediaCli ties one temporary data folder to every run by prepending
 * --data-dir, so the jobs, backups and reads within one test all see the same settings. One test
 * opens a written media file directly through TSingleFileSystem to damage a folder record before
 * the commands read it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "RunCli.h"
#include "container/DIRManager.h"
#include "container/SingleFileSystem.h"
#include "support/TempDir.h"

namespace qb {
namespace {

const std::filesystem::path kD2 = std::filesystem::path(QB_SHARED_FIXTURES) / "media" / "d2_media_one_session.qvd";
const std::string kSession = "{C2FA2346-0112-8009-09BA-A414DAC19A13}";
// The container password of the media files jobs write (the default setting).
const std::string kMediaPassword = "5E8C659EE1E7642F57E490C36EC8B502";

// Reads a whole file in binary mode into a string. This is used to compare a media file before and
// after reading commands.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct MediaCli {
  MediaCli() { std::filesystem::copy_file(kD2, media); }
  test::CliResult Run(std::vector<std::string> args) {
    // The global option goes in front of the command's own arguments.
    args.insert(args.begin(), {"--data-dir", data.path().string()});
    return test::RunCli(args);
  }
  test::TempDir data;
  // Members are initialized in declaration order, so data exists before media is built from it and
  // before the constructor body copies the fixture there.
  std::filesystem::path media = data / "d2.qvd";
};

TEST(CliMedia, SessionsOfTheSampleMedia) {
  MediaCli cli;
  auto r = cli.Run({"media", "sessions", cli.media.string(), "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "[{\"session\": \"" + kSession +
                       "\", \"job\": \"My pictures and mail\", \"job_id\": "
                       "\"{DE5162A3-4173-75E7-FD48-B955A349CD21}\", \"date\": \"2021-07-01T19:45:00\", "
                       "\"files\": 3, \"bytes\": 184011}]\n");
}

// Every session's document is read, also after the first one's files were
// listed; and reading leaves the media file byte-identical.
TEST(CliMedia, SessionsOfAMediaWithTwoSessionsAtTwoLevels) {
  MediaCli cli;
  const auto folder = cli.data / "docs";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "a.txt") << "alpha";
  const std::string media = (cli.data / "two.qvd").string();
  // The second backup runs after the compression change, so the media ends up holding two sessions
  // written with different settings.
  ASSERT_EQ(cli.Run({"job", "add", "Two", "--media", media, "--folder", folder.string()}).exitCode, 0);
  ASSERT_EQ(cli.Run({"backup", "Two"}).exitCode, 0);
  ASSERT_EQ(cli.Run({"job", "set", "Two", "--compression", "max"}).exitCode, 0);
  ASSERT_EQ(cli.Run({"backup", "Two"}).exitCode, 0);
  // This snapshot is taken before any reading command and compared at the end, to show that none
  // of them wrote to the media.
  const std::string before = Slurp(media);
  auto r = cli.Run({"media", "sessions", media});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The output has one line per session, so there must be exactly two newlines.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
  // Both lines name the job their document describes.
  std::istringstream lines(r.out);
  // Each line is expected to show the job name set off by two blanks on each side.
  for (std::string line; std::getline(lines, line);) EXPECT_NE(line.find("  Two  "), std::string::npos) << line;
  // Every reader must succeed on the two-session file: the media listing, and the container
  // listing and check using the default container password.
  for (const std::vector<std::string>& read :
       std::vector<std::vector<std::string>>{{"media", "ls", media},
                                             {"container", "ls", media, "--password", kMediaPassword},
                                             {"container", "check", media, "--password", kMediaPassword}}) {
    const auto listed = cli.Run(read);
    EXPECT_EQ(listed.exitCode, 0) << read[1] << ": " << listed.err;
  }
  EXPECT_TRUE(Slurp(media) == before) << "a reading command changed the media file";
}

TEST(CliMedia, FilesOfTheSampleMediaHaveNoOriginalPlaceHere) {
  MediaCli cli;
  auto r = cli.Run({"media", "ls", cli.media.string(), kSession, "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The path joins the session ID to the stored Windows path, with every backslash escaped in
  // JSON. restores_to is expected to be null for these files.
  EXPECT_NE(r.out.find("\"path\": \"" + kSession +
                       "\\\\C:\\\\Users\\\\sam\\\\Mail\\\\inbox.mbx\", \"size\": 120000, "
                       "\"restores_to\": null"),
            std::string::npos)
      << r.out;
  // An unknown session ID is a failure (exit 1), not a usage error.
  EXPECT_EQ(cli.Run({"media", "ls", cli.media.string(), "{NOT-THERE}"}).exitCode, 1);
}

TEST(CliMedia, ImportMergesTheSessionIntoTheSettings) {
  MediaCli cli;
  // --all imports every session of the media. The last check shows that giving neither --all nor
  // --session is a usage error.
  auto r = cli.Run({"import", cli.media.string(), "--all"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(kSession), std::string::npos);
  auto jobs = cli.Run({"jobs", "--json"});
  ASSERT_EQ(jobs.exitCode, 0) << jobs.err;
  EXPECT_NE(
      jobs.out.find("\"name\": \"My pictures and mail\", \"media\": " + std::string("\"") + cli.media.string() + "\""),
      std::string::npos)
      << jobs.out;
  // The listed job ID is expected to equal the session ID.
  EXPECT_NE(jobs.out.find("\"id\": \"" + kSession + "\""), std::string::npos);
  // Asking for a session the media does not hold changes nothing.
  const std::string before = test::ReadFileBytes(cli.data / "config.dat");
  // A session the media lacks fails with exit 1, and the comparison just below shows config.dat
  // stays byte-identical.
  EXPECT_EQ(cli.Run({"import", cli.media.string(), "--session", "{NOPE}"}).exitCode, 1);
  EXPECT_EQ(test::ReadFileBytes(cli.data / "config.dat"), before);
  EXPECT_EQ(cli.Run({"import", cli.media.string()}).exitCode, 2);
}

TEST(CliMedia, MissingOrForeignMediaFailsNamingTheFile) {
  MediaCli cli;
  // Both a path that does not exist and a file of filler bytes fail with exit 1, with a message
  // naming the file.
  auto r = cli.Run({"media", "sessions", (cli.data / "none.qvd").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("none.qvd"), std::string::npos) << r.err;
  test::WriteFileBytes(cli.data / "junk.qvd", std::string(5000, 'x'));
  r = cli.Run({"media", "sessions", (cli.data / "junk.qvd").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("junk.qvd"), std::string::npos) << r.err;
}

// A session folder whose stored name is ".." (another writer's, or damage): the
// listings and a restore report it as "invalid name" and go on with the rest;
// nothing is read below it or written for it.
TEST(CliMedia, AFolderNamedDotDotIsReportedAndNotFollowed) {
  MediaCli cli;
  const auto docs = cli.data / "docs";
  std::filesystem::create_directories(docs / "inner" / "deep");
  test::WriteFileBytes(docs / "a.txt", "alpha");
  test::WriteFileBytes(docs / "inner" / "b.txt", "bravo");
  test::WriteFileBytes(docs / "inner" / "deep" / "c.txt", "charlie");
  const std::string media = (cli.data / "dots.qvd").string();
  ASSERT_EQ(cli.Run({"job", "add", "Dots", "--media", media, "--folder", docs.string()}).exitCode, 0);
  ASSERT_EQ(cli.Run({"backup", "Dots"}).exitCode, 0);
  {
    // The media is opened read-write with the default container password so that a directory
    // record can be rewritten. The enclosing scope closes it before any command runs.
    TSingleFileSystem fs(media, fmOpenReadWrite, kMediaPassword, "", "", TSFSCompressionLevel::sfsNone);
    const TDIRArray& items = fs.DIR().Items();
    int32_t inner = -1;
    // This finds the live, not deleted, directory record named inner. If several records match,
    // the last one wins.
    for (int32_t i = 0; i < items.Count(); ++i)
      if (items.Item(i).Deleted == 0 && items.Item(i).FileName == "inner") inner = i;
    ASSERT_GE(inner, 0);
    TDIRRecord rec = fs.DIR().ReadItem(inner);
    rec.FileName = "..";
    fs.DIR().WriteItem(inner, rec);  // as it is: the path functions would refuse the name
    // The container alone tells what there is, as in a media file of another writer.
    TSearchRec table;
    // The root's *.files entry is found and deleted, so the commands must rely on the container's
    // directory, where they meet the ".." record.
    ASSERT_EQ(fs.FindFirst("\\*.files", faAnyFile, table), 0);
    fs.FindClose(table);
    ASSERT_TRUE(fs.DeleteFile(table.Name));
    // Commit writes the changed record and the deletion back before fs leaves scope.
    fs.Commit();
  }
  // This is the damaged folder's path as the reports spell it, with the stored name kept.
  const std::string reported = "\\docs\\..: invalid name";

  auto r = cli.Run({"media", "sessions", media});
  // The run exits 1 because of the damaged entry. The output still reports the session, counting
  // only a.txt: 1 file of 5 bytes.
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find(media + ": {"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(reported), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("  1 files, 5 bytes"), std::string::npos) << r.out;

  r = cli.Run({"media", "ls", media});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find(reported), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("\\docs\\a.txt"), std::string::npos) << r.out;
  // b.txt sits below the damaged folder, so it must not be listed.
  EXPECT_EQ(r.out.find("b.txt"), std::string::npos) << r.out;

  // To the original place: a.txt comes back, the damaged folder counts as a file
  // not restored, and nothing is written above docs.
  std::filesystem::remove_all(docs);
  r = cli.Run({"restore", "Dots"});
  // Exit 3 is the help's "some files" code: a.txt is restored, the damaged folder is not.
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  EXPECT_NE(r.out.find(reported), std::string::npos) << r.out;
  EXPECT_EQ(test::ReadFileBytes(docs / "a.txt"), "alpha");
  // This walks the whole data folder. Nothing that lay below the damaged folder may have been
  // written anywhere, including above docs.
  for (const auto& e : std::filesystem::recursive_directory_iterator(cli.data.path())) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name != "b.txt" && name != "c.txt" && name != "deep") << e.path();
  }
}

}  // namespace
}  // namespace qb
