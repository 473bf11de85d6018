#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace qb {
class TBackupManager;
}

namespace qb::ui {

// The pages of the main window's work space, in tool-bar order.
enum class TWorkSpacePage : uint8_t {
  wpNone = 0,
  wpQuickStart = 1,
  wpBackup = 2,
  wpRestore = 3,
  wpOptions = 4,
  wpAbout = 5
};

// Common frame of a work-space page: a title bar over the page's own body, which
// scrolls when the window is smaller than it needs, and a row of buttons below it
// that stays in view.
class TfraWorkSpacePage : public QWidget {
  Q_OBJECT
 public:
  explicit TfraWorkSpacePage(const char* objectName, QWidget* parent = nullptr);

  // The manager the page edits; set once at start-up, before the page is shown.
  virtual void SetManager(TBackupManager* manager) { m_manager = manager; }
  TBackupManager* Manager() const { return m_manager; }

  void SetTitle(const QString& title);
  QString Title() const;

 protected:
  // Where a page puts its controls, below the title bar.
  QVBoxLayout* Body() const { return m_body; }
  // Adds a button to the right of the row below the body.
  void AddFooterButton(QWidget* button);
  // A text that fills an area whose controls are still to come.
  QLabel* AddNote(const QString& text);

 private:
  TBackupManager* m_manager = nullptr;
  QLabel* m_title;
  QVBoxLayout* m_body;
  QHBoxLayout* m_footer;
};

}  // namespace qb::ui
