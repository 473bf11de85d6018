/*
 * Chooses the program's look at start-up. The Fusion style is always set, and a hand-built dark
 * palette replaces the platform one only when that palette is light yet the desktop signals a dark
 * preference. The preference comes from GTK_THEME or from GNOME's color-scheme, read by running
 * gsettings. GTK_THEME is tested first with an empty scheme, so gsettings is started only when the
 * environment alone does not decide.
 */
#include "ui/DesktopLook.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QStyleFactory>

namespace qb::ui {

namespace {

// GNOME's colour scheme, or an empty text when gsettings is not there.
QString GnomeColorScheme() {
  const QString gsettings = QStandardPaths::findExecutable("gsettings");
  if (gsettings.isEmpty()) return QString();
  QProcess process;
  process.start(gsettings, {"get", "org.gnome.desktop.interface", "color-scheme"});
  // gsettings gets one second; a hung process is killed and reaped, and the empty result counts as
  // no dark preference.
  if (!process.waitForFinished(1000)) {
    process.kill();
    process.waitForFinished();
    return QString();
  }
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Window lightness below 128 of 255 counts as dark: DarkPalette's (45, 45, 48) has lightness 46
// and is dark, while a light grey of lightness 240 is not.
bool IsDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

}  // namespace

bool DesktopPrefersDark(const QProcessEnvironment& environment, const QString& colorScheme) {
  // A value such as "Adwaita:DARK" matches because case is ignored; "prefer-dark" is found with
  // contains, so the quotes gsettings prints around the value do not matter.
  if (environment.value("GTK_THEME").endsWith(":dark", Qt::CaseInsensitive)) return true;
  return colorScheme.contains("prefer-dark");
}

QPalette DarkPalette() {
  const QColor window(45, 45, 48);
  const QColor base(30, 30, 32);
  const QColor text(232, 232, 232);
  const QColor disabled(128, 128, 128);
  const QColor highlight(52, 120, 198);
  QPalette p;
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, base);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, disabled);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, window);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::red);
  p.setColor(QPalette::Light, window.lighter(150));
  p.setColor(QPalette::Midlight, window.lighter(125));
  p.setColor(QPalette::Mid, window.darker(125));
  p.setColor(QPalette::Dark, window.darker(160));
  p.setColor(QPalette::Shadow, Qt::black);
  p.setColor(QPalette::Highlight, highlight);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, highlight.lighter(140));
  p.setColor(QPalette::LinkVisited, highlight.lighter(120));
  // All three disabled text roles share one mid grey, so greyed-out controls stay readable on the
  // dark window.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, disabled);
  p.setColor(QPalette::Disabled, QPalette::Highlight, window.lighter(130));
  return p;
}

void ApplyDesktopLook() {
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  // A palette that is already dark is kept as the platform theme gives it.
  if (IsDark(QApplication::palette())) return;
  const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  if (DesktopPrefersDark(environment, QString()) || DesktopPrefersDark(environment, GnomeColorScheme()))
    QApplication::setPalette(DarkPalette());
}

}  // namespace qb::ui
