#pragma once

// The program's message boxes: the application title as caption, modal, on the
// GUI thread. REQUIRES: called on the GUI thread.

#include <QMessageBox>
#include <string>

namespace qb::ui {

void ShowErrorBox(const std::string& text);
void ShowInfoBox(const std::string& text);
// A confirmation with Yes, No and Cancel; returns the button pressed (Cancel when
// the box is closed otherwise).
QMessageBox::StandardButton AskYesNoCancel(const std::string& text);
// A question with Yes and No, No the default: true only for Yes.
bool AskYesNo(const std::string& text);

}  // namespace qb::ui
