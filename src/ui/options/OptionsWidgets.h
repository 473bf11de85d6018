#pragma once

// Small builders and conversions shared by the Options page's tabs and frames.

#include <QDate>
#include <QTime>
#include <string>

#include "model/DateTime.h"

class QGridLayout;
class QLabel;
class QLineEdit;
class QSpinBox;
class QWidget;

namespace qb::ui {

// A number edit with spin buttons (0 to 100, step 1) that lets only the digits and
// Backspace through from the keyboard (DigitKeyFilter).
QSpinBox* NewNumberEdit(QWidget* parent, const char* objectName);

// The value of a number edit read from its text as typed; raises
// std::runtime_error "'TEXT' is not a valid integer value" when the text is not one.
int32_t NumberFromText(const QSpinBox* edit);

// Model date-times and the pickers. Values the pickers cannot show become the
// nearest they can (midnight, day 0).
QDate ToQDate(TDateTime value);
QTime ToQTime(TDateTime value);
TDateTime FromQDate(const QDate& date);
TDateTime FromQTime(const QTime& time);  // to the second

// "caption [edit]" in one row of a grid; the label is handed out when asked for.
QLineEdit* AddLabelledEdit(QGridLayout* grid, int row, QWidget* parent, const char* caption, const char* objectName,
                           QLabel** label = nullptr);

// Text of a QString as the model keeps it (UTF-8) and back.
std::string ToModel(const QString& text);
QString FromModel(const std::string& text);

}  // namespace qb::ui
