#pragma once

#include <QDialog>
#include <string>

#include "ui/InsertMedia.h"

class QLineEdit;

namespace qb::ui {

// Asks what to do with a media file that already holds backups. Created once, reused.
class TfOverwriteMedia : public QDialog {
  Q_OBJECT
 public:
  explicit TfOverwriteMedia(TMediaFileSelector selector, QWidget* parent = nullptr);

  // Shows `fileName` modally. "&Overwrite": true, name unchanged. "&Use Another": the
  // file dialog; a chosen file closes the prompt with true and that name, a
  // cancelled selection keeps the prompt open. "&Cancel": false.
  bool Ask(std::string& fileName);

 private:
  void cmdUseAnotherClick();

  TMediaFileSelector m_selector;
  QLineEdit* m_media;
};

}  // namespace qb::ui
