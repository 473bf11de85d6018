#pragma once

// "CD/DVD Burning": a data-disc project tree whose root stands for the disc, the
// drive list (real drives and an ISO image file), the burn options, erase and the
// two burn buttons. Burning and erasing run on a worker thread; the dialog shows
// their progress and messages and can abort them.
//
// Created once at program start and reused. When the burner program cannot be
// used, the dialog says why, stays usable for looking and disables burn and
// erase. REQUIRES: used on the GUI thread only.

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "engine/burn/FoxBurnerSDK.h"

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace qb::ui {

class TfBurning : public QDialog {
  Q_OBJECT

 public:
  // The questions the dialog asks. Empty functions use the standard dialogs; tests
  // answer them directly. An empty answer means cancelled.
  struct Hooks {
    std::function<QString()> AskFile;       // a file to add ("Select file to add to project")
    std::function<QString()> AskFolder;     // a folder to add ("Choose directory to add to project")
    std::function<QString()> AskImageFile;  // the ISO image file to burn to
    std::function<void(const QString&)> ShowError;
  };

  // `program`: the burner program (empty = "xorriso" from PATH).
  explicit TfBurning(QWidget* parent = nullptr, Hooks hooks = {}, const std::string& program = {});
  ~TfBurning() override;

  // Whether burning works here; the reason when it does not.
  bool BurningAvailable() const { return m_burner->Active(); }
  QString UnavailableReason() const;

  // The hand-over of a finished CD/DVD backup: arranges the burn buttons for the
  // job's disc kind, replaces the project by the media file and shows the dialog
  // modally. `progressWindow` (may be null) steps back while the dialog is open: it
  // leaves the stay-on-top state and goes below other windows; it gets both back
  // after. Returns the result code of the last burn made while the dialog was
  // open, nothing when none was made.
  std::optional<int> ShowBurning(QWidget* progressWindow, const QString& mediaFile, bool dvd);
  // Everything of ShowBurning except showing the dialog.
  void PrepareForMedia(const QString& mediaFile, bool dvd);

  // True while a burn or erase runs.
  bool IsBusy() const { return m_busy; }
  QTreeWidgetItem* RootNode() const { return m_root; }
  TFoxBurnerSDK& Burner() { return *m_burner; }

  void reject() override;

 signals:
  // A burn or erase ended with this result code (0 = success).
  void OperationFinished(int code);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void Activate();
  void FillDrives();
  void OnDriveChosen(int index);
  void AttachEvents();

  QTreeWidgetItem* SelectedFolder() const;
  bool HasChildNamed(QTreeWidgetItem* folder, const QString& name) const;
  QTreeWidgetItem* AddFileNode(QTreeWidgetItem* folder, const QString& path);
  void AddFolderTree(QTreeWidgetItem* node, const QString& dir, int depth);
  void OnAddFile();
  void OnAddFolder();
  void OnDelete();
  void OnReset();
  void OnItemChanged(QTreeWidgetItem* item, int column);

  void OnBurn(int tag);
  void WalkProject(QTreeWidgetItem* node, const std::string& destination);
  void OnErase();
  void StartWork(std::function<int()> work, std::function<void(int)> done);
  void SetBusy(bool busy);
  void AddMessage(const QString& text);
  QString CodeText(int code) const;
  void ShowErrorText(const QString& text);

  Hooks m_hooks;
  std::unique_ptr<TFoxBurnerSDK> m_burner;
  std::thread m_worker;
  bool m_busy = false;
  int m_driveIndex = 0;           // the last entry of cmbDrives that was taken
  std::optional<int> m_lastBurn;  // result of the last burn since PrepareForMedia
  QString m_imagePath;

  QTreeWidget* m_tree = nullptr;
  QTreeWidgetItem* m_root = nullptr;
  QMenu* m_treeMenu = nullptr;
  QPushButton* m_cmdAddFile = nullptr;
  QPushButton* m_cmdAddFolder = nullptr;
  QPushButton* m_cmdDelete = nullptr;
  QPushButton* m_cmdReset = nullptr;
  QPushButton* m_cmdErase = nullptr;
  QPushButton* m_cmdBurnISO = nullptr;
  QPushButton* m_cmdBurnUDF = nullptr;
  QPushButton* m_cmdAbort = nullptr;
  QHBoxLayout* m_burnButtons = nullptr;
  QComboBox* m_cmbDrives = nullptr;
  QCheckBox* m_chkEjectAfterBurn = nullptr;
  QCheckBox* m_chkJoliet = nullptr;
  QCheckBox* m_chkFinalize = nullptr;
  QCheckBox* m_chkVerify = nullptr;
  QPlainTextEdit* m_memMessages = nullptr;
  QProgressBar* m_pbBurn = nullptr;
  QLabel* m_lblBytesWritten = nullptr;
  QLabel* m_lblBuffer = nullptr;
};

}  // namespace qb::ui
