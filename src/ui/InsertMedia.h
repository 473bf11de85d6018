#pragma once

#include <QDialog>
#include <functional>
#include <string>

class QLineEdit;

namespace qb::ui {

// Lets the user pick a file name (in/out); true when one was chosen.
using TMediaFileSelector = std::function<bool(std::string& fileName)>;

// Asks for a media file that cannot be found. Created once, reused.
class TfInsertMedia : public QDialog {
  Q_OBJECT
 public:
  explicit TfInsertMedia(TMediaFileSelector selector, QWidget* parent = nullptr);

  // Shows `fileName` modally. "&OK": true with the field's text in `fileName`;
  // "&Cancel": false, `fileName` unchanged.
  bool Ask(std::string& fileName);

 private:
  void cmdBrowseClick();

  TMediaFileSelector m_selector;
  QLineEdit* m_location;
};

}  // namespace qb::ui
