#include "ui/NameColumn.h"

#include <QEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QScrollBar>
#include <QToolTip>
#include <QTreeView>
#include <algorithm>
#include <vector>

namespace qb::ui {

namespace {

// Room for about this many characters of a name before the view scrolls sideways.
constexpr int kMinimumNameChars = 18;
// Room for about this many characters of another column (type, date) while the
// list is too narrow for all of them whole.
constexpr int kSqueezedChars = 12;
// Room the name column should have, check box and icon included, before the
// other columns are squeezed.
constexpr int kComfortableNameChars = 34;

}  // namespace

TNameColumn::TNameColumn(QTreeView* view, TPathOf pathOf, bool fitName)
    : QObject(view), m_view(view), m_pathOf(std::move(pathOf)), m_fitName(fitName) {
  setObjectName("NameColumn");
  m_view->setTextElideMode(Qt::ElideMiddle);
  m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QHeaderView* header = m_view->header();
  header->setStretchLastSection(false);
  header->setSectionResizeMode(QHeaderView::ResizeToContents);
  m_view->viewport()->installEventFilter(this);
  if (!m_fitName) {
    connect(header, &QHeaderView::sectionResized, this, [this](int section) {
      if (section != 0) Fit();
    });
    connect(header, &QHeaderView::sectionCountChanged, this, &TNameColumn::Fit);
    Fit();
  }
}

TNameColumn* TNameColumn::Install(QTreeView* view, TPathOf pathOf, bool fitName) {
  return new TNameColumn(view, std::move(pathOf), fitName);
}

TNameColumn* TNameColumn::Of(const QTreeView* view) {
  return view ? view->findChild<TNameColumn*>("NameColumn", Qt::FindDirectChildrenOnly) : nullptr;
}

int TNameColumn::MinimumWidth() const {
  const int chars = m_view->fontMetrics().averageCharWidth() * kMinimumNameChars;
  QHeaderView* header = m_view->header();
  return std::max(chars, header->isHidden() ? 0 : header->sectionSizeHint(0));
}

void TNameColumn::Fit() {
  QHeaderView* header = m_view->header();
  if (m_fitting || header->count() == 0) return;
  m_fitting = true;
  // What each other column needs for its content and caption: its size when it
  // fits its content.
  std::vector<int> wanted(static_cast<size_t>(header->count()), 0);
  int others = 0;
  for (int i = 1; i < header->count(); ++i) {
    if (header->isSectionHidden(i)) continue;
    if (header->sectionResizeMode(i) != QHeaderView::ResizeToContents)
      header->setSectionResizeMode(i, QHeaderView::ResizeToContents);
  }
  header->resizeSections(QHeaderView::ResizeToContents);
  for (int i = 1; i < header->count(); ++i) {
    if (header->isSectionHidden(i)) continue;
    wanted[static_cast<size_t>(i)] = header->sectionSize(i);
    others += wanted[static_cast<size_t>(i)];
  }
  const int least = MinimumWidth();
  // Too narrow for every column whole and a name of some length (with its check
  // box and icon): the other columns give up their room first, down to a few
  // words each (their text elided), then the view scrolls.
  const int comfortable = std::max(least, m_view->fontMetrics().averageCharWidth() * kComfortableNameChars);
  const bool squeeze = m_view->viewport()->width() - others < comfortable;
  const int cap = m_view->fontMetrics().averageCharWidth() * kSqueezedChars;
  others = 0;
  for (int i = 1; i < header->count(); ++i) {
    if (header->isSectionHidden(i)) continue;
    const int want = wanted[static_cast<size_t>(i)];
    if (squeeze && want > cap) {
      if (header->sectionResizeMode(i) != QHeaderView::Interactive)
        header->setSectionResizeMode(i, QHeaderView::Interactive);
      if (header->sectionSize(i) != cap) header->resizeSection(i, cap);
      others += cap;
    } else {
      others += want;
    }
  }
  const int room = m_view->viewport()->width() - others;
  if (room >= least) {
    if (header->sectionResizeMode(0) != QHeaderView::Stretch) header->setSectionResizeMode(0, QHeaderView::Stretch);
  } else {
    if (header->sectionResizeMode(0) != QHeaderView::Interactive)
      header->setSectionResizeMode(0, QHeaderView::Interactive);
    if (header->sectionSize(0) != least) header->resizeSection(0, least);
  }
  m_fitting = false;
}

bool TNameColumn::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_view->viewport()) {
    if (event->type() == QEvent::Resize && !m_fitName) {
      Fit();
    } else if (event->type() == QEvent::ToolTip && m_pathOf) {
      auto* help = static_cast<QHelpEvent*>(event);
      const QModelIndex index = m_view->indexAt(help->pos());
      if (index.isValid() && index.column() == 0) {
        const QString path = m_pathOf(index);
        if (!path.isEmpty()) {
          QToolTip::showText(help->globalPos(), path, m_view->viewport(), m_view->visualRect(index));
          return true;
        }
      }
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace qb::ui
