/*
 * Wraps QMessageBox so every box has the application title, the active window as parent, and stays
 * above run windows. Run does the work and maps exec's result back to a StandardButton. The public
 * functions only choose the icon, the buttons and the default.
 */
#include "ui/MessageBoxes.h"

#include <QApplication>

#include "model/Messages.h"
#include "ui/FormHelpers.h"

namespace qb::ui {

namespace {

QMessageBox::StandardButton Run(QMessageBox::Icon icon, const std::string& text, QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton defaultButton) {
  // Parenting to the active window makes the box modal to it and places it over it. With no active
  // window the box has no parent.
  QMessageBox box(icon, QString::fromUtf8(msg::AppTitle), QString::fromStdString(text), buttons,
                  QApplication::activeWindow());
  box.setObjectName("MessageBox");
  // Above a run's progress window, which stays on top: a modal box behind it
  // would take every click while nobody sees it.
  KeepAboveRunWindows(&box);
  box.setDefaultButton(defaultButton);
  const int result = box.exec();
  // exec on a box built with standard buttons returns the pressed StandardButton's value.
  return static_cast<QMessageBox::StandardButton>(result);
}

}  // namespace

void ShowErrorBox(const std::string& text) { Run(QMessageBox::Critical, text, QMessageBox::Ok, QMessageBox::Ok); }

void ShowInfoBox(const std::string& text) { Run(QMessageBox::Information, text, QMessageBox::Ok, QMessageBox::Ok); }

QMessageBox::StandardButton AskYesNoCancel(const std::string& text) {
  const auto answer =
      Run(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
  // Escape or the title bar's close give something other than Yes or No, and this turns it into
  // Cancel.
  if (answer != QMessageBox::Yes && answer != QMessageBox::No) return QMessageBox::Cancel;
  return answer;
}

bool AskYesNo(const std::string& text) {
  // With No as the default, Enter alone answers false.
  return Run(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace qb::ui
