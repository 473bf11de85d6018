#pragma once

// Small builders shared by the dialogs.

#include <QIcon>

class QLabel;
class QLineEdit;
class QWidget;

namespace qb::ui {

// A read-only field on the window's grey background (file names shown to the user).
QLineEdit* NewReadOnlyField(QWidget* parent, const char* objectName);
// A picture of `size` device-independent pixels.
QLabel* NewPicture(QWidget* parent, const QIcon& icon, int size, const char* objectName);
// Keeps a window at a size that fits its contents, centred on its screen.
void CentreOnScreen(QWidget* window);
// Before `dialog` shows: while a window that stays on top is visible (a run's
// progress window), the dialog stays on top too, so that it is never hidden
// behind that window; otherwise it is an ordinary window. Returns the visible
// window that stays on top, or null.
QWidget* KeepAboveRunWindows(QWidget* dialog);

}  // namespace qb::ui
