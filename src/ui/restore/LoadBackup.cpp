/*
 * Builds and runs the Load Backup dialog, a tree of job rows with a tickable row under each for
 * every session, and keeps the ticked sessions in a list of pointers. ChooseSessions fills the
 * data module's shared dialog, shows it modally and, on Load, hands back that list.
 * LoadBackupFromMedia asks the data module for a media file and passes it on to
 * LoadBackupFromFile. LoadBackupFromFile asks for the file's password and gives file and password
 * to the manager's LoadBackup.
 */
#include "ui/restore/LoadBackup.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "model/BackupJob.h"
#include "model/BackupManager.h"
#include "model/DateTime.h"
#include "model/MediaKey.h"
#include "ui/DataModule.h"
#include "ui/FormHelpers.h"
#include "ui/Icons.h"
#include "ui/MediaPasswords.h"
#include "ui/MessageBoxes.h"
#include "ui/jobs/SharedDialogs.h"

namespace qb::ui {

namespace {

// Each session row stores its session pointer under this role. Job rows store nothing here, so
// ItemChanged reads null for them and ignores them.
constexpr int kSessionRole = Qt::UserRole + 1;

}  // namespace

TfLoadBackup::TfLoadBackup(QWidget* parent) : QDialog(parent) {
  setObjectName("fLoadBackup");
  setWindowTitle("Load Backup");
  setModal(true);
  auto* line1 = new QLabel("The following jobs and sessions were found on the selected media.", this);
  auto* line2 = new QLabel("Please select the sessions you want to load.", this);
  m_tree = new QTreeWidget(this);
  m_tree->setObjectName("vstSessions");
  m_tree->setColumnCount(1);
  m_tree->setHeaderLabels({"Name"});
  auto* load = new QPushButton("&Load", this);
  load->setObjectName("cmdLoad");
  load->setDefault(true);
  auto* cancel = new QPushButton("&Cancel", this);
  cancel->setObjectName("cmdCancel");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(load);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(line1);
  layout->addWidget(line2);
  layout->addWidget(m_tree, 1);
  layout->addLayout(buttons);
  const int unit = fontMetrics().height();
  resize(unit * 30, unit * 22);

  connect(load, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_tree, &QTreeWidget::itemChanged, this, &TfLoadBackup::ItemChanged);
}

void TfLoadBackup::Fill(const std::vector<TCustomBackupJob*>& jobs) {
  // While rows are made, setCheckState raises itemChanged. m_filling stays set until the end, so
  // those signals leave m_chosen alone.
  m_filling = true;
  m_chosen.clear();
  m_tree->clear();
  for (TCustomBackupJob* job : jobs) {
    if (!job || job->Sessions.empty()) continue;
    auto* jobItem = new QTreeWidgetItem(m_tree, {QString::fromStdString(job->Name)});
    jobItem->setIcon(0, JobImage());
    // Job rows are enabled but neither selectable nor checkable. Only session rows can be ticked.
    jobItem->setFlags(Qt::ItemIsEnabled);
    for (const auto& session : job->Sessions) {
      auto* item = new QTreeWidgetItem(jobItem, {QString::fromStdString(DateTimeToText(session->Date))});
      item->setIcon(0, SessionImage());
      // A raw pointer is kept, so the sessions must outlive the showing, as Fill's header
      // requires.
      item->setData(0, kSessionRole, QVariant::fromValue(static_cast<void*>(session.get())));
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
      item->setCheckState(0, Qt::Unchecked);
    }
    jobItem->setExpanded(true);
  }
  m_filling = false;
}

void TfLoadBackup::ItemChanged(QTreeWidgetItem* item) {
  if (m_filling || !item) return;
  auto* session = static_cast<TCustomBackupSession*>(item->data(0, kSessionRole).value<void*>());
  if (!session) return;
  // itemChanged fires for any change to a row, not only its tick. The find keeps each session in
  // the list once, and unticking erases only a session that is present.
  auto it = std::find(m_chosen.begin(), m_chosen.end(), session);
  if (item->checkState(0) == Qt::Checked) {
    if (it == m_chosen.end()) m_chosen.push_back(session);
  } else if (it != m_chosen.end()) {
    m_chosen.erase(it);
  }
}

bool ChooseSessions(TdmMain& dm, const std::vector<TCustomBackupJob*>& jobs,
                    std::vector<TCustomBackupSession*>& chosen) {
  // The same dialog may be reused. Fill clears the last showing's ticks and rows, so each showing
  // starts empty.
  auto& dialog = SharedDialog<TfLoadBackup>(dm, [] { return new TfLoadBackup; });
  dialog.Fill(jobs);
  CentreOnScreen(&dialog);
  // chosen is emptied before exec, so Cancel returns false with an empty list.
  chosen.clear();
  if (dialog.exec() != QDialog::Accepted) return false;
  chosen = dialog.Chosen();
  return true;
}

bool LoadBackupFromMedia(TdmMain& dm) {
  if (!dm.Manager) return false;
  std::string fileName;
  if (!dm.SelectMediaFile(fileName)) return false;
  return LoadBackupFromFile(dm, fileName);
}

bool LoadBackupFromFile(TdmMain& dm, const std::string& fileName) {
  if (!dm.Manager) return false;
  // A media file encrypted with its job's password opens only with it.
  std::string password;
  // A declined password prompt ends the load before anything is read.
  if (!dm.MediaPasswords().Ask(fileName, password)) return false;
  try {
    // An exception from the load is shown, not passed on. The function still returns true, and the
    // password is wiped after the catch in both cases.
    dm.Manager->LoadBackup(fileName, password);
  } catch (const std::exception& e) {
    ShowErrorBox(e.what());
  }
  WipeSecret(password);
  return true;
}

}  // namespace qb::ui
