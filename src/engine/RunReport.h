#pragma once

// The lines of a run's report: header, cancel lines and summary. File lines and
// failure lines are written by the run itself, where they happen.
//
// Every line goes through the manager's AddReportLine. Dates use the
// locale-independent form "YYYY-MM-DD HH:MM:SS".

#include <cstdint>
#include <string>
#include <vector>

#include "model/DateTime.h"

namespace qb {

class TCustomBackupManager;

// "YYYY-MM-DD HH:MM:SS", the time always present.
std::string ReportDateText(TDateTime value);

// "File %s was not copied correctly." and "Backup Ended - %s" with `value` in place of %s.
std::string FormatMessage(const char* format, const std::string& value);

class TRunReport {
 public:
  // `restore`: the report of a restore, whose lines say "Restore" where a
  // backup's say "Backup".
  TRunReport(const TCustomBackupManager& manager, std::vector<std::string>& lines, bool restore = false)
      : m_manager(manager), m_lines(lines), m_restore(restore) {}

  void Add(const std::string& line);
  // Dashed line, Task, Job, Media, Date (of `start`), dashed line, empty line.
  void AddHeader(const std::string& jobName, const std::string& mediaFileName, TDateTime start);
  // Empty line, "Backup Canceled" (or "Restore Canceled"), empty line.
  void AddCancelLines();
  // Empty line, Processed Files, Total Bytes, "Backup Ended - " (or "Restore
  // Ended - ") + `end`, dashed line,
  // two empty lines.
  void AddSummary(int64_t estimatedFiles, int64_t estimatedTotal, TDateTime end);
  // The four lines of a file that could not be backed up.
  void AddFileNotBackedUp(const std::string& fileName, const std::string& reason);

 private:
  const TCustomBackupManager& m_manager;
  std::vector<std::string>& m_lines;
  bool m_restore;
};

}  // namespace qb
