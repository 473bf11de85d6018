#include "ui/NameColumn.h"

#include <QEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QScrollBar>
#include <QToolTip>
#include <QTreeView>

namespace qb::ui {

namespace {

// Room for about this many characters of a name before the view scrolls sideways.
constexpr int kMinimumNameChars = 18;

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
  int others = 0;
  for (int i = 1; i < header->count(); ++i)
    if (!header->isSectionHidden(i)) others += header->sectionSize(i);
  const int room = m_view->viewport()->width() - others;
  const int least = MinimumWidth();
  if (room >= least) {
    if (header->sectionResizeMode(0) != QHeaderView::Stretch)
      header->setSectionResizeMode(0, QHeaderView::Stretch);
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
          QToolTip::showText(help->globalPos(), path, m_view->viewport(),
                             m_view->visualRect(index));
          return true;
        }
      }
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace qb::ui
