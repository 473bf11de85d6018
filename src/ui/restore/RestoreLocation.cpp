/*
 * Edits the manager's restore settings directly from the controls. RestoreLocation is 0 for
 * Original Location and 1 for Alternate Location, RestoreCustomLocation is the folder text, and
 * RestoreFolderStructure is the check box. While Load copies settings into the controls, m_loading
 * is set, and every handler then skips its write. ApplyEnableRule enables the folder box, Browse
 * and the structure box only when Alternate Location is checked.
 */
#include "ui/restore/RestoreLocation.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <filesystem>

#include "model/BackupManager.h"
#include "model/Messages.h"
#include "ui/MessageBoxes.h"

namespace qb::ui {

bool BrowseForFolder(QWidget* parent, const QString& title, QString& folder) {
  QFileDialog dialog(parent, title);
  dialog.setObjectName("dlgBrowseForFolder");
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // On cancel, `folder` is left as it was.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  folder = dialog.selectedFiles().first();
  return true;
}

TfraRestoreLocation::TfraRestoreLocation(QWidget* parent) : QWidget(parent) {
  setObjectName("fraRestoreLocation");
  auto* label = new QLabel("Where to Restore:", this);
  m_original = new QRadioButton("Original Location", this);
  m_original->setObjectName("radOriginalLocation");
  m_alternate = new QRadioButton("Alternate Location", this);
  m_alternate->setObjectName("radAlternateLocation");
  m_folder = new QLineEdit(this);
  m_folder->setObjectName("edAlternateLocation");
  m_browse = new QPushButton("&Browse", this);
  m_browse->setObjectName("cmbBrowse");
  m_structure = new QCheckBox("Restore Original Folder Structure", this);
  m_structure->setObjectName("chkRestoreOriginalFolderStructure");
  m_structure->setChecked(true);

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(label, 0, 0, 1, 3);
  grid->addWidget(m_original, 1, 0, 1, 3);
  grid->addWidget(m_alternate, 2, 0, 1, 3);
  grid->setColumnMinimumWidth(0, 20);
  grid->addWidget(m_folder, 3, 1);
  grid->addWidget(m_browse, 3, 2);
  grid->addWidget(m_structure, 4, 1, 1, 2);
  grid->setColumnStretch(1, 1);

  // Switching buttons toggles both of them. Only the one being turned on writes, so each switch
  // writes once.
  connect(m_original, &QRadioButton::toggled, this, [this](bool on) {
    if (!on || m_loading) return;
    if (m_manager) m_manager->RestoreLocation = 0;
    ApplyEnableRule();
  });
  connect(m_alternate, &QRadioButton::toggled, this, [this](bool on) {
    if (!on || m_loading) return;
    if (m_manager) m_manager->RestoreLocation = 1;
    ApplyEnableRule();
  });
  connect(m_folder, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (!m_loading && m_manager) m_manager->RestoreCustomLocation = text.toStdString();
  });
  connect(m_structure, &QCheckBox::toggled, this, [this](bool on) {
    if (!m_loading && m_manager) m_manager->RestoreFolderStructure = on;
  });
  connect(m_browse, &QPushButton::clicked, this, &TfraRestoreLocation::cmbBrowseClick);
  // This runs before any SetManager, so m_manager is null and nothing is written. Original
  // Location is only the starting state.
  m_original->setChecked(true);
  ApplyEnableRule();
}

void TfraRestoreLocation::Load() {
  if (!m_manager) return;
  m_loading = true;
  (m_manager->RestoreLocation == 0 ? m_original : m_alternate)->setChecked(true);
  m_structure->setChecked(m_manager->RestoreFolderStructure);
  m_folder->setText(QString::fromStdString(m_manager->RestoreCustomLocation));
  m_loading = false;
  // The toggled handlers returned early while loading, so the enable rule is applied here instead.
  ApplyEnableRule();
}

bool TfraRestoreLocation::AlternateSelected() const { return m_alternate->isChecked(); }

void TfraRestoreLocation::ApplyEnableRule() {
  const bool alternate = m_alternate->isChecked();
  m_folder->setEnabled(alternate);
  m_browse->setEnabled(alternate);
  m_structure->setEnabled(alternate);
}

void TfraRestoreLocation::cmbBrowseClick() {
  QString folder;
  // setText raises textChanged, so the picked folder also goes into the manager's
  // RestoreCustomLocation.
  if (BrowseForFolder(this, "Select Folder", folder)) m_folder->setText(folder);
}

bool TfraRestoreLocation::PrepareAlternateFolder() {
  // With Original Location selected, there is no folder to check.
  if (!AlternateSelected()) return true;
  const std::string folder = m_folder->text().toStdString();
  bool ok = !folder.empty();
  if (ok) {
    std::error_code ec;
    // A failure to create the folder is caught in ec. is_directory decides instead: a folder that
    // already exists passes, and a path naming a file fails.
    std::filesystem::create_directories(folder, ec);
    ok = std::filesystem::is_directory(folder, ec);
  }
  if (!ok) ShowErrorBox(msg::InvalidAlternateLocation);
  return ok;
}

}  // namespace qb::ui
