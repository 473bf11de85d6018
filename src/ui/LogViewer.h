#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QPlainTextEdit;

namespace qb::ui {

// The report viewer: one run's report lines in a read-only text; created once and
// reused for every report.
class TfLogViewer : public QDialog {
  Q_OBJECT
 public:
  explicit TfLogViewer(QWidget* parent = nullptr);

  // Replaces the text with `lines`, one per line.
  void SetReport(const std::vector<std::string>& lines);
  // SetReport, then shows the viewer modally until "&Close".
  void ShowReport(const std::vector<std::string>& lines);
  QString Text() const;

 private:
  QPlainTextEdit* m_memo;
};

}  // namespace qb::ui
