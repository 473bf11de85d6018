#pragma once

#include <filesystem>

#include "ui/pages/WorkSpacePage.h"

class QPlainTextEdit;

namespace qb::ui {

// The About page: the program's readme.
class TfraAbout : public TfraWorkSpacePage {
  Q_OBJECT
 public:
  explicit TfraAbout(QWidget* parent = nullptr);

  // Replaces the text with the file's contents; false (text kept) when it cannot
  // be read.
  bool LoadReadme(const std::filesystem::path& file);
  QString Text() const;

 private:
  QPlainTextEdit* m_readme;
};

}  // namespace qb::ui
