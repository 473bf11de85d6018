/*
 * Builds the restore tree panel: a TRestoreTreeModel behind a TRestoreFilterModel proxy, shown in
 * a tree view, with a find box above. Each edit restarts a 300 ms single-shot timer, and Return
 * applies the pattern at once. A non-empty pattern first loads every unread node, with the event
 * loop kept running but user input excluded. Only then does the proxy get the pattern. Build
 * clears the filter before rebuilding, and PathOf maps proxy rows back to the source to build a
 * full path.
 */
#include "ui/restore/RestoreFolderSelection.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "ui/NameColumn.h"
#include "ui/restore/RestoreTreeModel.h"

namespace qb::ui {

TRestoreFilterModel::TRestoreFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {
  // With recursive filtering, a row whose descendant matches stays visible, so a match shows with
  // the rows that lead to it.
  setRecursiveFilteringEnabled(true);
}

void TRestoreFilterModel::SetPattern(const QString& pattern) {
  m_pattern = pattern.trimmed();
  // For example, "*.txt" becomes a case-insensitive expression anchored to the whole name, so
  // "a.txt" matches and "a.txt.bak" does not.
  if (m_pattern.contains('*') || m_pattern.contains('?')) {
    m_match = QRegularExpression(
        QRegularExpression::wildcardToRegularExpression(m_pattern, QRegularExpression::UnanchoredWildcardConversion),
        QRegularExpression::CaseInsensitiveOption);
    // A wildcard pattern names the whole name.
    m_match.setPattern("^(?:" + m_match.pattern() + ")$");
  } else {
    // Without wildcards, the escaped text matches anywhere in the name, ignoring case: "doc"
    // matches "My Documents".
    m_match = QRegularExpression(QRegularExpression::escape(m_pattern), QRegularExpression::CaseInsensitiveOption);
  }
  // The proxy runs filterAcceptsRow again on every source row.
  invalidateFilter();
}

bool TRestoreFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
  if (m_pattern.isEmpty()) return true;
  // The static_cast relies on the source model being a TRestoreTreeModel, which the panel's
  // constructor sets.
  auto* model = static_cast<TRestoreTreeModel*>(sourceModel());
  const TRestoreNode* node = model->NodeOf(model->index(sourceRow, 0, sourceParent));
  // Job, session, plugin-folder and placeholder rows never match on their own. They appear only
  // through recursive filtering, above a matching folder or file.
  if (!node || (node->Kind != TRestoreNode::nkFolder && node->Kind != TRestoreNode::nkFile)) return false;
  return m_match.match(QString::fromStdString(node->Name)).hasMatch();
}

TfraRestoreFolderSelection::TfraRestoreFolderSelection(QWidget* parent) : QWidget(parent) {
  setObjectName("fraRestoreFolderSelection");
  m_model = new TRestoreTreeModel(this);
  m_filter = new TRestoreFilterModel(this);
  m_filter->setSourceModel(m_model);

  m_filterEdit = new QLineEdit(this);
  m_filterEdit->setObjectName("edFindFiles");
  m_filterEdit->setPlaceholderText("Find files by name (wildcards * and ? allowed)");
  m_filterEdit->setClearButtonEnabled(true);
  m_busy = new QProgressBar(this);
  m_busy->setObjectName("pbReading");
  // A range of 0 to 0 makes the bar an indeterminate busy indicator.
  m_busy->setRange(0, 0);
  m_busy->setTextVisible(false);
  m_busy->setMaximumWidth(fontMetrics().averageCharWidth() * 16);
  m_busy->hide();

  m_view = new QTreeView(this);
  m_view->setObjectName("vstRestore");
  m_view->setModel(m_filter);
  m_view->setUniformRowHeights(true);
  m_view->setSelectionMode(QAbstractItemView::SingleSelection);
  m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TNameColumn::Install(m_view, [this](const QModelIndex& index) { return PathOf(index); });

  auto* top = new QHBoxLayout;
  top->addWidget(m_filterEdit, 1);
  top->addWidget(m_busy);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(top);
  layout->addWidget(m_view, 1);

  // Typing settles for a moment before sessions are read.
  m_delay = new QTimer(this);
  m_delay->setSingleShot(true);
  m_delay->setInterval(300);
  connect(m_delay, &QTimer::timeout, this, &TfraRestoreFolderSelection::ApplyFilter);
  // textEdited fires only on user edits, so the clear() in Build does not start the timer.
  connect(m_filterEdit, &QLineEdit::textEdited, this, &TfraRestoreFolderSelection::FilterEdited);
  connect(m_filterEdit, &QLineEdit::returnPressed, this, &TfraRestoreFolderSelection::ApplyFilter);
}

QString TfraRestoreFolderSelection::PathOf(const QModelIndex& index) const {
  // A folder or file: the names from the session down to it.
  auto isItem = [this](const QModelIndex& i) {
    const TRestoreNode* node = m_model->NodeOf(m_filter->mapToSource(i));
    return node && (node->Kind == TRestoreNode::nkFolder || node->Kind == TRestoreNode::nkFile);
  };
  // A tooltip may be asked for on any column, but the name is always read from column 0.
  const QModelIndex name = index.siblingAtColumn(0);
  if (!isItem(name)) return QString();
  QStringList parts;
  // Walks up until the session row. For example, "home", "u" and "a.txt" give "home/u/a.txt". The
  // isItem check above guarantees at least one part.
  for (QModelIndex i = name; i.isValid() && isItem(i); i = i.parent()) parts.prepend(i.data().toString());
  // A session stores absolute paths without their leading "/" (a drive keeps its "X:").
  QString path = parts.join('/');
  // "C:" and "x" give "C:/x". Parts without a drive get a leading slash: "/home/u/a.txt".
  if (!parts.front().endsWith(':')) path.prepend('/');
  return QDir::toNativeSeparators(path);
}

void TfraRestoreFolderSelection::SetInsertMediaPrompt(TOnChooseAnotherMedia prompt) {
  m_model->SetInsertMediaPrompt(std::move(prompt));
}

void TfraRestoreFolderSelection::SetJobPasswordPrompt(
    std::function<bool(const std::string& mediaFile, std::string& password)> prompt) {
  m_model->SetJobPasswordPrompt(std::move(prompt));
}

// The bar is visible only while ApplyFilter loads sessions.
bool TfraRestoreFolderSelection::Busy() const { return m_busy->isVisible(); }

void TfraRestoreFolderSelection::Build() {
  // Stopping the timer keeps a pending edit from applying to the rebuilt tree.
  m_delay->stop();
  m_filterEdit->clear();
  m_filter->SetPattern(QString());
  m_model->Build(m_manager);
  ExpandJobs();
}

void TfraRestoreFolderSelection::ExpandJobs() {
  // The proxy's top-level rows are the jobs, and expanding them shows their sessions.
  for (int r = 0; r < m_filter->rowCount(); ++r) m_view->expand(m_filter->index(r, 0));
}

void TfraRestoreFolderSelection::FilterEdited() { m_delay->start(); }

void TfraRestoreFolderSelection::ApplyFilter() {
  m_delay->stop();
  const QString pattern = m_filterEdit->text().trimmed();
  // A pattern already applied does nothing, such as Return pressed after the timer has fired. An
  // empty pattern reaches here only when one was set.
  if (pattern == m_filter->Pattern()) return;
  if (!pattern.isEmpty()) {
    // Read what has not been read yet; the busy bar shows meanwhile.
    m_busy->show();
    // Input is locked here: the box is disabled and processEvents excludes user input, so nothing
    // can be typed while the load runs.
    m_filterEdit->setEnabled(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    auto keepMoving = [] { QApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };
    keepMoving();
    // Loads everything from the root down and calls keepMoving after each node loads, so the busy
    // bar keeps repainting.
    m_model->LoadAll(QModelIndex(), keepMoving);
    QApplication::restoreOverrideCursor();
    m_filterEdit->setEnabled(true);
    m_filterEdit->setFocus();
    m_busy->hide();
  }
  // The pattern is set only after loading, so the filter sees every row that can exist.
  m_filter->SetPattern(pattern);
  if (pattern.isEmpty()) {
    // Clearing the pattern brings back the same expansion that Build leaves: only the job rows
    // open.
    m_view->collapseAll();
    ExpandJobs();
  } else {
    m_view->expandAll();
  }
}

void TfraRestoreFolderSelection::CollectSelection(std::vector<TCustomBackupJob*>& jobs) const {
  m_model->CollectSelection(jobs);
}

}  // namespace qb::ui
