/*
 * Builds the fixed blocks of a run's report (header, cancel lines, summary and the block for a
 * file not backed up). Each line goes through the manager's AddReportLine into the caller's
 * vector, with restore or backup wording chosen by m_restore. Dates become text through
 * ReportDateText and are placed into message templates by FormatMessage.
 */
#include "engine/RunReport.h"

#include <cstdio>

#include "model/BackupManager.h"
#include "model/Messages.h"
#include "model/Utils.h"

namespace qb {

namespace {
// The dashed rule that opens and closes the header and also closes the summary, so the blocks line
// up.
constexpr const char* kDashes = "-------------------------------------------";  // 43
}

// Date and time are decoded separately and the milliseconds are dropped; zero-padded fixed-width
// fields give every date text the same length.
std::string ReportDateText(TDateTime value) {
  int y, mo, d, h, mi, s, ms;
  DecodeDate(value, y, mo, d);
  DecodeTime(value, h, mi, s, ms);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  return buf;
}

// Only the first "%s" is replaced: a format without one comes back unchanged, and a second "%s"
// stays literal. The value is inserted as it is, so a "%s" inside it is not expanded.
std::string FormatMessage(const char* format, const std::string& value) {
  std::string text(format);
  size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

void TRunReport::Add(const std::string& line) { m_manager.AddReportLine(m_lines, line); }

void TRunReport::AddHeader(const std::string& jobName, const std::string& mediaFileName, TDateTime start) {
  Add(kDashes);
  Add(std::string(msg::Task) + ": " + (m_restore ? msg::Restore : msg::Backup));
  Add(std::string(msg::Job) + ": " + jobName);
  Add(std::string(msg::Media) + ": " + mediaFileName);
  Add(std::string(msg::Date) + ": " + ReportDateText(start));
  Add(kDashes);
  Add("");
}

void TRunReport::AddCancelLines() {
  Add("");
  Add(m_restore ? msg::RestoreCanceled : msg::BackupCanceled);
  Add("");
}

void TRunReport::AddSummary(int64_t estimatedFiles, int64_t estimatedTotal, TDateTime end) {
  Add("");
  Add(std::string(msg::ProcessedFiles) + ": " + std::to_string(estimatedFiles));
  // A negative estimate is shown as zero, because the cast to an unsigned size would otherwise
  // turn it into a huge number.
  Add(std::string(msg::TotalBytes) + ": " + FormatSize(static_cast<uint64_t>(estimatedTotal < 0 ? 0 : estimatedTotal)));
  Add(FormatMessage(m_restore ? msg::RestoreEnded : msg::BackupEnded, ReportDateText(end)));
  Add(kDashes);
  Add("");
  Add("");
}

void TRunReport::AddFileNotBackedUp(const std::string& fileName, const std::string& reason) {
  Add("");
  Add(msg::CannotBackupFile + fileName);
  Add(msg::Error + reason);
  Add("");
}

}  // namespace qb
