/*
 * Small widget builders for the dialogs. They make a read-only field in the window colour, wide
 * enough for about 48 average characters, and a label with a square icon. They also centre a
 * window on its screen and keep a dialog on top while another visible, unminimized top-level
 * window stays on top.
 */
#include "ui/FormHelpers.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QWidget>

namespace qb::ui {

QLineEdit* NewReadOnlyField(QWidget* parent, const char* objectName) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(objectName);
  edit->setReadOnly(true);
  edit->setFocusPolicy(Qt::ClickFocus);
  QPalette palette = edit->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  edit->setPalette(palette);
  edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 48);
  return edit;
}

QLabel* NewPicture(QWidget* parent, const QIcon& icon, int size, const char* objectName) {
  auto* label = new QLabel(parent);
  label->setObjectName(objectName);
  label->setPixmap(icon.pixmap(size, size));
  label->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  return label;
}

QWidget* KeepAboveRunWindows(QWidget* dialog) {
  QWidget* onTop = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != dialog && w->isVisible() && !w->isMinimized() && (w->windowFlags() & Qt::WindowStaysOnTopHint)) onTop = w;
  // Changing window flags on a shown widget hides it, so a visible dialog keeps its flags.
  if (dialog->isVisible()) return onTop;  // flags change only before it shows
  const bool keep = onTop != nullptr;
  if (bool(dialog->windowFlags() & Qt::WindowStaysOnTopHint) != keep)
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint, keep);
  return onTop;
}

void CentreOnScreen(QWidget* window) {
  // The primary screen stands in for a window not yet on a screen; with no screen at all the
  // window is not moved.
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  window->adjustSize();
  QRect frame = window->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window->move(frame.topLeft());
}

}  // namespace qb::ui
