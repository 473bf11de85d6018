/*
 * Runs the modal list of stored FTP sessions for the manager given through SetManager. Fill
 * rebuilds one row per entry of the manager's FTPSessions, in list order, and SelectedSession
 * turns the selected row back into that entry by its index, so the rows must be rebuilt after
 * every change to the list. Add and edit hand a session to the editor given at construction, run
 * it, then clear the editor's pointer; delete asks first. The Select button accepts only when the
 * selected row maps to a session.
 */
#include "ui/options/FTPManager.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "model/BackupManager.h"
#include "model/Messages.h"
#include "ui/FormHelpers.h"
#include "ui/Icons.h"
#include "ui/options/FTPManagerEditor.h"
#include "ui/options/OptionsWidgets.h"

namespace qb::ui {

namespace {

// No is the default button, so pressing Enter declines.
bool AskYesNo(QWidget* parent, const char* text) {
  QMessageBox box(QMessageBox::Question, QString::fromUtf8(msg::AppTitle), QString::fromUtf8(text),
                  QMessageBox::Yes | QMessageBox::No, parent);
  box.setObjectName("MessageBox");
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

}  // namespace

TfFTPManager::TfFTPManager(TfFTPManagerEditor& editor, QWidget* parent) : QDialog(parent), m_editor(editor) {
  setObjectName("fFTPManager");
  setWindowTitle("FTP Manager");
  setModal(true);

  auto* layout = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  auto* caption = new QLabel("Connect To:", this);
  left->addWidget(caption);
  m_sessions = new QTreeWidget(this);
  m_sessions->setObjectName("lvSessions");
  m_sessions->setColumnCount(1);
  m_sessions->setHeaderLabels({"Sessions"});
  m_sessions->setRootIsDecorated(false);
  m_sessions->setSelectionMode(QAbstractItemView::SingleSelection);
  m_sessions->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_sessions->header()->setStretchLastSection(false);
  caption->setBuddy(m_sessions);
  left->addWidget(m_sessions, 1);
  layout->addLayout(left, 1);

  auto* right = new QVBoxLayout;
  // No button becomes the default when it has focus, so Enter does not press Delete or another
  // button just because it was focused last.
  auto newButton = [&](const char* text, const char* name) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    b->setAutoDefault(false);
    right->addWidget(b);
    return b;
  };
  m_add = newButton("&Add  ", "cmdAdd");
  m_edit = newButton("&Edit   ", "cmdEdit");
  m_delete = newButton("&Delete", "cmdDelete");
  right->addSpacing(12);
  m_select = newButton("&Select", "cmdSelect");
  QPushButton* cancel = newButton("&Cancel", "cmdCancel");
  right->addStretch(1);
  layout->addLayout(right);

  connect(m_add, &QPushButton::clicked, this, &TfFTPManager::cmdAddClick);
  connect(m_edit, &QPushButton::clicked, this, &TfFTPManager::cmdEditClick);
  connect(m_delete, &QPushButton::clicked, this, &TfFTPManager::cmdDeleteClick);
  connect(m_select, &QPushButton::clicked, this, [this] {
    if (SelectedSession()) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_sessions, &QTreeWidget::itemSelectionChanged, this, &TfFTPManager::UpdateButtons);
  // A double click edits the row only while Edit is enabled, that is while the row maps to a
  // session.
  connect(m_sessions, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (m_edit->isEnabled()) cmdEditClick();
  });

  resize(fontMetrics().averageCharWidth() * 60, fontMetrics().height() * 18);
  UpdateButtons();
  CentreOnScreen(this);
}

void TfFTPManager::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Keeps the single column 20 pixels narrower than the visible area, never below zero: a
  // 300-pixel viewport gives a 280-pixel column.
  m_sessions->setColumnWidth(0, std::max(0, m_sessions->viewport()->width() - 20));
}

void TfFTPManager::Fill() {
  m_sessions->clear();
  if (m_manager) {
    for (const auto& session : m_manager->FTPSessions) {
      auto* item = new QTreeWidgetItem(m_sessions);
      item->setIcon(0, SessionImage());
      item->setText(0, FromModel(session->FTPSessionName));
    }
  }
  // UpdateButtons also runs below, so an empty list leaves Edit, Delete and Select disabled.
  if (m_sessions->topLevelItemCount() > 0) SelectRow(0);
  UpdateButtons();
}

void TfFTPManager::SelectRow(int row) {
  QTreeWidgetItem* item = m_sessions->topLevelItem(row);
  if (!item) return;
  m_sessions->setCurrentItem(item);
  item->setSelected(true);
  m_sessions->setFocus();
}

TFTPManagerSession* TfFTPManager::SelectedSession() const {
  if (!m_manager) return nullptr;
  const QList<QTreeWidgetItem*> selected = m_sessions->selectedItems();
  if (selected.isEmpty()) return nullptr;
  const int row = m_sessions->indexOfTopLevelItem(selected.front());
  // The bounds check turns a row with no matching list entry into null.
  if (row < 0 || row >= static_cast<int>(m_manager->FTPSessions.size())) return nullptr;
  return m_manager->FTPSessions[row].get();
}

void TfFTPManager::UpdateButtons() {
  const bool selected = SelectedSession() != nullptr;
  m_edit->setEnabled(selected);
  m_delete->setEnabled(selected);
  m_select->setEnabled(selected);
}

void TfFTPManager::cmdAddClick() {
  if (!m_manager) return;
  auto session = std::make_unique<TFTPManagerSession>();
  m_editor.setWindowTitle(QString::fromUtf8(msg::AddSession));
  // The editor writes into the new session only on OK; on cancel the unique_ptr drops it and the
  // list is untouched.
  m_editor.LoadSession(session.get());
  const bool ok = m_editor.exec() == QDialog::Accepted;
  // Clearing the editor's pointer after each run keeps it from holding a session that is about to
  // be freed or erased.
  m_editor.LoadSession(nullptr);
  if (!ok) return;
  m_manager->FTPSessions.push_back(std::move(session));
  Fill();
  // The new session is last in the list, so the last row is selected.
  SelectRow(m_sessions->topLevelItemCount() - 1);
}

void TfFTPManager::cmdEditClick() {
  TFTPManagerSession* session = SelectedSession();
  if (!session) return;
  // The row is taken before the editor runs; the session is edited in place, so only the row's
  // name text needs refreshing on OK.
  QTreeWidgetItem* item = m_sessions->selectedItems().front();
  m_editor.setWindowTitle(QString::fromUtf8(msg::EditSession));
  m_editor.LoadSession(session);
  const bool ok = m_editor.exec() == QDialog::Accepted;
  m_editor.LoadSession(nullptr);
  if (ok) item->setText(0, FromModel(session->FTPSessionName));
}

void TfFTPManager::cmdDeleteClick() {
  TFTPManagerSession* session = SelectedSession();
  if (!session || !m_manager) return;
  if (!AskYesNo(this, msg::ConfirmDeleteSession)) return;
  auto& list = m_manager->FTPSessions;
  for (auto it = list.begin(); it != list.end(); ++it) {
    // Found by pointer identity; after erase `session` points to nothing live, so Fill rebuilds
    // the rows and selects the first.
    if (it->get() == session) {
      list.erase(it);
      break;
    }
  }
  Fill();
}

}  // namespace qb::ui
