/*
 * Builds the objects every window shares: one media file dialog, the two job list icons and the
 * reusable dialogs. The overwrite and insert-media dialogs get a selector that calls back into
 * SelectMediaFile, so every media file pick goes through the same dialog.
 */
#include "ui/DataModule.h"

#include <QFileDialog>
#include <QFileInfo>

#include "ui/Icons.h"
#include "ui/InsertMedia.h"
#include "ui/LogViewer.h"
#include "ui/MediaPasswords.h"
#include "ui/OverwriteMedia.h"
#include "ui/PasswordPrompt.h"

namespace qb::ui {

TdmMain::TdmMain() {
  setObjectName("dmMain");
  m_openDialog = std::make_unique<QFileDialog>();
  m_openDialog->setObjectName("OpenDialog");
  m_openDialog->setAcceptMode(QFileDialog::AcceptOpen);
  // Any name in an existing folder: a new media file is created on the first backup.
  m_openDialog->setFileMode(QFileDialog::AnyFile);
  m_openDialog->setNameFilter("Quillbay media files (*.qvd)");
  m_openDialog->setDefaultSuffix("qvd");
  m_openDialog->setOption(QFileDialog::ReadOnly, false);
  m_openDialog->setSizeGripEnabled(true);

  m_jobImages[0] = ui::JobImage();
  m_jobImages[1] = ui::SessionImage();

  auto selector = [this](std::string& name) { return SelectMediaFile(name); };
  m_logViewer = std::make_unique<TfLogViewer>();
  m_overwriteMedia = std::make_unique<TfOverwriteMedia>(selector);
  m_passwordPrompt = std::make_unique<TfPasswordPrompt>();
  // m_passwordPrompt must already exist here, because TMediaPasswords is handed a reference to it;
  // building it later would dereference an empty pointer.
  m_mediaPasswords = std::make_unique<TMediaPasswords>(*m_passwordPrompt);
  m_insertMedia = std::make_unique<TfInsertMedia>(selector);
}

TdmMain::~TdmMain() = default;

bool TdmMain::SelectMediaFile(std::string& fileName) {
  const QString name = QString::fromStdString(fileName);
  if (!name.isEmpty()) {
    QFileInfo info(name);
    // A folder that no longer exists is skipped, so the dialog stays in its last folder, but the
    // file name is still preselected.
    if (info.dir().exists()) m_openDialog->setDirectory(info.absoluteDir());
    m_openDialog->selectFile(info.fileName());
  } else {
    m_openDialog->selectFile(QString());
  }
  if (m_openDialog->exec() != QDialog::Accepted) return false;
  const QStringList chosen = m_openDialog->selectedFiles();
  if (chosen.isEmpty()) return false;
  fileName = QFileInfo(chosen.first()).absoluteFilePath().toStdString();
  return true;
}

// Any index outside 0..1 gives a null icon instead of reading past the two-element array.
QIcon TdmMain::JobImage(int index) const { return index >= 0 && index < 2 ? m_jobImages[index] : QIcon(); }

}  // namespace qb::ui
