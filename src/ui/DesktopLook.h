#pragma once

// The program's look: Qt's Fusion style in the desktop's colours.

#include <QPalette>
#include <QProcessEnvironment>
#include <QString>

namespace qb::ui {

// True when the desktop asks programs for dark colours: a GTK theme variant
// ":dark" in GTK_THEME, or `colorScheme` (GNOME's color-scheme setting, as
// gsettings prints it) naming "prefer-dark".
bool DesktopPrefersDark(const QProcessEnvironment& environment, const QString& colorScheme);

// A dark palette for Fusion, for desktops whose platform theme gives no colours.
QPalette DarkPalette();

// Sets the Fusion style. Its colours are the desktop's palette as the platform
// theme reports it; when the desktop prefers dark colours but that palette is
// light, the program takes DarkPalette(). REQUIRES: a QApplication exists.
void ApplyDesktopLook();

}  // namespace qb::ui
