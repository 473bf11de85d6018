/*
 * Tests the text lines that TRunReport appends to a caller's vector. It checks the header, cancel
 * and summary block for a backup and for a restore, and the block for a file that could not be
 * backed up. It also checks FormatMessage's %s substitution and PruneSelection on a set of restore
 * items. Each report test builds a manager over a temporary data folder, because the report is
 * constructed with one.
 */
#include "engine/RunReport.h"

#include <gtest/gtest.h>

#include "engine/BackupEngine.h"
#include "model/BackupManager.h"
#include "support/TempDir.h"

namespace qb {
namespace {

// A restore's report says "Restore" where a backup's says "Backup".
TEST(RunReport, HeaderCancelAndSummaryLines) {
  test::TempDir dir;
  TManagerOptions options;
  options.DataDir = dir.path();
  TBackupManager manager(options);
  // Both tasks expect the same layout apart from the task word; the third constructor argument
  // chooses the restore wording.
  for (const std::string task : {"Backup", "Restore"}) {
    SCOPED_TRACE(task);
    std::vector<std::string> lines;
    TRunReport report(manager, lines, task == "Restore");
    const TDateTime start = EncodeDateTime(2026, 3, 4, 5, 6, 7);
    report.AddHeader("Docs", "/m/b.qvd", start);
    report.AddCancelLines();
    // 1000 bytes shows as "0.98 KB" (1000 / 1024 = 0.977, two decimals), and the end time is
    // printed as given even though it is earlier than the start.
    report.AddSummary(12, 1000, EncodeDateTime(2026, 3, 4, 0, 0, 0));
    // The header and the summary are framed by lines of 43 dashes.
    const std::string dashes(43, '-');
    const std::vector<std::string> expected = {dashes,
                                               "Task: " + task,
                                               "Job: Docs",
                                               "Media: /m/b.qvd",
                                               "Date: 2026-03-04 05:06:07",
                                               dashes,
                                               "",
                                               "",
                                               task + " Canceled",
                                               "",
                                               "",
                                               "Processed Files: 12",
                                               "Total Bytes: 0.98 KB",
                                               task + " Ended - 2026-03-04 00:00:00",
                                               dashes,
                                               "",
                                               ""};
    EXPECT_EQ(lines, expected);
  }
}

TEST(RunReport, FileNotBackedUpBlock) {
  test::TempDir dir;
  TManagerOptions options;
  options.DataDir = dir.path();
  TBackupManager manager(options);
  std::vector<std::string> lines;
  // The report is a temporary: it writes into lines during the call, and lines is read after it is
  // gone.
  TRunReport(manager, lines).AddFileNotBackedUp("a.txt", "Permission denied");
  EXPECT_EQ(lines, (std::vector<std::string>{"", "Cannot backup file: a.txt", "Error: Permission denied", ""}));
  EXPECT_EQ(FormatMessage("File %s was not copied correctly.", "/x/a.txt"), "File /x/a.txt was not copied correctly.");
}

// A folder item, one ending in a backslash, is removed when another selected item lies below it;
// every other item stays.
TEST(RunReport, PruneSelectionDropsFoldersWithSelectedItemsInside) {
  struct Case {
    std::set<std::string> items;
    std::set<std::string> left;
  } cases[] = {
      {{"{S}\\a\\", "{S}\\a\\b.txt"}, {"{S}\\a\\b.txt"}},
      {{"{S}\\a\\", "{S}\\a\\b\\", "{S}\\a\\b\\c.txt"}, {"{S}\\a\\b\\c.txt"}},
      {{"{S}\\a\\", "{S}\\ab\\c.txt"}, {"{S}\\a\\", "{S}\\ab\\c.txt"}},
      // A file whose name starts another file's name is not inside it.
      {{"{S}\\a", "{S}\\ab.txt"}, {"{S}\\a", "{S}\\ab.txt"}},
      {{"{S}\\x.txt"}, {"{S}\\x.txt"}},
  };
  for (auto& c : cases) {
    // A copy, because PruneSelection changes the set in place.
    std::set<std::string> items = c.items;
    PruneSelection(items);
    EXPECT_EQ(items, c.left);
  }
}

}  // namespace
}  // namespace qb
