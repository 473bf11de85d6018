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

}  // namespace qb::ui
