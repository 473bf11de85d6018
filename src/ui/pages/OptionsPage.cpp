#include "ui/pages/OptionsPage.h"

#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "model/BackupManager.h"

namespace qb::ui {

namespace {

struct TabInfo {
  const char* name;
  const char* caption;
  bool jobTab;  // usable only when there is an active job
};

const TabInfo kTabs[] = {
    {"tsGeneral", "General", false},  {"tsBackup", "Backup", true},
    {"tsEncryption", "Encryption", true}, {"tsBackupType", "Backup Type", true},
    {"tsFTP", "FTP", true},           {"tsRestore", "Restore", true},
    {"tsReports", "Reports", true},   {"tsScheduler", "Scheduler", true},
    {"tsEmail", "Email", false},
};

}  // namespace

TfraOptions::TfraOptions(QWidget* parent) : TfraWorkSpacePage("fraOptions", parent) {
  SetTitle(" Options");
  m_tabs = new QTabWidget(this);
  m_tabs->setObjectName("pcOptions");
  for (const TabInfo& info : kTabs) {
    auto* tab = new QWidget(m_tabs);
    tab->setObjectName(info.name);
    auto* layout = new QVBoxLayout(tab);
    auto* note = new QLabel(QString("The %1 settings appear here.").arg(info.caption), tab);
    note->setEnabled(false);
    note->setWordWrap(true);
    layout->addWidget(note);
    layout->addStretch(1);
    m_tabs->addTab(tab, info.caption);
  }
  Body()->addWidget(m_tabs, 1);

  auto* save = new QPushButton("Save", this);
  save->setObjectName("cmdSave");
  connect(save, &QPushButton::clicked, this, &TfraOptions::cmdSaveClick);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(save);
  Body()->addLayout(bottom);
}

void TfraOptions::LoadOptions() {
  const bool hasJob = Manager() && Manager()->ActiveJob;
  for (int i = 0; i < m_tabs->count(); ++i)
    m_tabs->setTabEnabled(i, !kTabs[i].jobTab || hasJob);
}

bool TfraOptions::Validate() { return true; }

void TfraOptions::SaveOptions() {}

void TfraOptions::SelectFirstTab() { m_tabs->setCurrentIndex(0); }

void TfraOptions::SelectSchedulerTab() {
  if (auto* tab = m_tabs->findChild<QWidget*>("tsScheduler")) m_tabs->setCurrentWidget(tab);
}

void TfraOptions::cmdSaveClick() {
  if (Validate()) SaveOptions();
}

}  // namespace qb::ui
