/*
 * Builds every picture from code drawn on a 64 x 64 canvas. Render turns one drawing function into
 * a QIcon holding nine pixmap sizes, from 16 to 256 pixels. Drum and Arrow are shapes shared by
 * several drawings, and the colour constants keep the drawings matching. ToolIcon uses a theme
 * icon for settings, calendar and about, and falls back to the painted picture when the theme has
 * none. The other pictures are always painted.
 */
#include "ui/Icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>

#include <functional>

namespace qb::ui {

namespace {

using Painter = std::function<void(QPainter&)>;

// Renders a drawing made on a 64 x 64 canvas at the usual icon sizes.
QIcon Render(const Painter& draw) {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 96, 128, 256}) {
    // Each pass paints a fresh pixmap of one size, and the icon picks the closest size when it is
    // asked for one.
    QPixmap pixmap(size, size);
    // A new QPixmap's content is undefined, so it is cleared to transparent first; without this
    // the corners around round shapes would show garbage.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Maps the 64-unit canvas onto the pixmap. For size 16 the scale is 0.25, so the centre point
    // (32, 32) lands on (8, 8).
    p.scale(size / 64.0, size / 64.0);
    draw(p);
    // The painter must be ended before the pixmap is handed to the icon, so the painting is
    // complete first.
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

// A storage drum: the picture of a media file.
void Drum(QPainter& p, QRectF box, QColor body, QColor top) {
  // Height of the elliptic top and bottom faces. For a box 34 high this is 7.48, so the body's
  // straight sides start and end 3.74 inside the box.
  const qreal lip = box.height() * 0.22;
  QPainterPath path;
  path.moveTo(box.left(), box.top() + lip / 2);
  path.lineTo(box.left(), box.bottom() - lip / 2);
  // Angles are in degrees, counter-clockwise from 3 o'clock. Starting at 180 and sweeping 180
  // traces the lower half of the bottom face from left to right.
  path.arcTo(QRectF(box.left(), box.bottom() - lip, box.width(), lip), 180, 180);
  path.lineTo(box.right(), box.top() + lip / 2);
  path.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(body);
  p.drawPath(path);
  p.setBrush(top);
  // The top face is drawn after the body, so it covers the body's upper edge and reads as the
  // drum's lid.
  p.drawEllipse(QRectF(box.left(), box.top(), box.width(), lip));
}

void Arrow(QPainter& p, QPointF tip, qreal length, bool up, QColor color) {
  // With up, dir is 1, so the head and shaft extend downwards in y from the tip and the arrow
  // points up. Otherwise they extend upwards.
  const qreal dir = up ? 1 : -1;
  QPainterPath path;
  path.moveTo(tip);
  // The head is 20 wide and 11 tall, and the shaft is 8 wide and ends `length` from the tip.
  path.lineTo(tip.x() - 10, tip.y() + dir * 11);
  path.lineTo(tip.x() - 4, tip.y() + dir * 11);
  path.lineTo(tip.x() - 4, tip.y() + dir * length);
  path.lineTo(tip.x() + 4, tip.y() + dir * length);
  path.lineTo(tip.x() + 4, tip.y() + dir * 11);
  path.lineTo(tip.x() + 10, tip.y() + dir * 11);
  path.closeSubpath();
  // The white outline keeps the arrow visible where it overlaps the drum, which is drawn before
  // it.
  p.setPen(QPen(Qt::white, 2));
  p.setBrush(color);
  p.drawPath(path);
}

const QColor kBlue(0x2a, 0x6f, 0xb8);
const QColor kBlueLight(0x7f, 0xb2, 0xe5);
const QColor kOrange(0xf0, 0x8a, 0x24);
const QColor kGreen(0x3a, 0xa6, 0x5a);
const QColor kGrey(0x5f, 0x6b, 0x78);

void DrawApp(QPainter& p) {
  QLinearGradient back(0, 0, 0, 64);
  back.setColorAt(0, QColor(0x3b, 0x86, 0xd0));
  back.setColorAt(1, QColor(0x1d, 0x4f, 0x8c));
  p.setPen(Qt::NoPen);
  p.setBrush(back);
  p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
  Drum(p, QRectF(14, 14, 36, 38), QColor(0xe9, 0xf1, 0xfa), Qt::white);
  p.setPen(QPen(kBlueLight, 2.5));
  p.setBrush(Qt::NoBrush);
  // drawArc takes sixteenths of a degree. These are the lower halves of ellipses about as tall as
  // the drum's lip (38 × 0.22 ≈ 8.4), which read as bands around the drum.
  p.drawArc(QRectF(14, 22, 36, 8.4), 180 * 16, 180 * 16);
  p.drawArc(QRectF(14, 31, 36, 8.4), 180 * 16, 180 * 16);
  // The quill: an orange feather across the drum.
  QPainterPath quill;
  quill.moveTo(50, 8);
  // Two curves between (50, 8) and (28, 50) bulge differently and enclose a leaf shape.
  quill.cubicTo(58, 20, 44, 38, 28, 50);
  quill.cubicTo(34, 36, 40, 22, 50, 8);
  p.setPen(QPen(Qt::white, 1.5));
  p.setBrush(kOrange);
  p.drawPath(quill);
  p.setPen(QPen(kOrange, 2.5, Qt::SolidLine, Qt::RoundCap));
  // The nib continues the quill's point at (28, 50) with a round-capped stroke.
  p.drawLine(QPointF(28, 50), QPointF(23, 57));
}

void DrawQuickStart(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(kOrange);
  p.drawEllipse(QRectF(4, 4, 56, 56));
  QPainterPath bolt;
  bolt.moveTo(36, 10);
  bolt.lineTo(18, 36);
  bolt.lineTo(30, 36);
  bolt.lineTo(26, 54);
  bolt.lineTo(46, 26);
  bolt.lineTo(34, 26);
  bolt.closeSubpath();
  p.setBrush(Qt::white);
  p.drawPath(bolt);
}

void DrawBackup(QPainter& p) {
  Drum(p, QRectF(8, 24, 48, 34), kBlue, kBlueLight);
  Arrow(p, QPointF(32, 4), 34, true, kGreen);
}

void DrawRestore(QPainter& p) {
  Drum(p, QRectF(8, 4, 48, 34), kBlue, kBlueLight);
  Arrow(p, QPointF(32, 60), 34, false, kOrange);
}

void DrawOptions(QPainter& p) {
  QPainterPath gear;
  const QPointF c(32, 32);
  const int teeth = 8;
  // Sixteen arcs of π/8 each (22.5°). Even steps sit on radius 28 and form teeth, odd steps sit on
  // 21 and form gaps. Each lineTo(from) after the first draws the radial edge between neighbours.
  // For example, i = 0 spans -11.25° to 11.25°, so a tooth is centred on 3 o'clock.
  for (int i = 0; i < teeth * 2; ++i) {
    const qreal a0 = (i - 0.5) * M_PI / teeth;
    const qreal a1 = (i + 0.5) * M_PI / teeth;
    const qreal r = (i % 2 == 0) ? 28 : 21;
    QPointF from = c + QPointF(r * qCos(a0), r * qSin(a0));
    QPointF to = c + QPointF(r * qCos(a1), r * qSin(a1));
    if (i == 0)
      gear.moveTo(from);
    else
      gear.lineTo(from);
    gear.lineTo(to);
  }
  gear.closeSubpath();
  // With the odd-even fill rule, the circle inside the outline is left unfilled and becomes the
  // gear's hole.
  gear.addEllipse(c, 9, 9);
  gear.setFillRule(Qt::OddEvenFill);
  p.setPen(Qt::NoPen);
  p.setBrush(kGrey);
  p.drawPath(gear);
}

void DrawScheduler(QPainter& p) {
  p.setPen(QPen(kBlue, 5));
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(6, 6, 52, 52));
  p.setPen(QPen(kGrey, 5, Qt::SolidLine, Qt::RoundCap));
  // Two hands from the centre: one straight up by 16 units, the other down and to the right.
  p.drawLine(QPointF(32, 32), QPointF(32, 16));
  p.drawLine(QPointF(32, 32), QPointF(44, 38));
}

void DrawAbout(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(kBlue);
  p.drawEllipse(QRectF(4, 4, 56, 56));
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(28, 13, 8, 8));
  p.drawRoundedRect(QRectF(28, 26, 8, 25), 3, 3);
}

void DrawJob(QPainter& p) {
  p.setPen(QPen(kGrey, 3));
  p.setBrush(kOrange);
  p.drawRoundedRect(QRectF(6, 18, 52, 38), 6, 6);
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(22, 8, 20, 12), 4, 4);
}

void DrawSession(QPainter& p) { Drum(p, QRectF(8, 8, 48, 48), kBlue, kBlueLight); }

}  // namespace

QIcon AppIcon() { return Render(DrawApp); }

QIcon ToolIcon(TToolIcon which) {
  // The desktop's icon theme has pictures for settings, calendars and "about";
  // backing up and restoring are ours.
  switch (which) {
    case TToolIcon::QuickStart: return Render(DrawQuickStart);
    case TToolIcon::Backup: return Render(DrawBackup);
    case TToolIcon::Restore: return Render(DrawRestore);
    // The painted picture is the fallback, used only when the current theme has no icon under that
    // name.
    case TToolIcon::Options: return QIcon::fromTheme("preferences-system", Render(DrawOptions));
    case TToolIcon::Scheduler: return QIcon::fromTheme("x-office-calendar", Render(DrawScheduler));
    case TToolIcon::About: return QIcon::fromTheme("help-about", Render(DrawAbout));
  }
  // Reached only for a value outside the six enumerators. The result is an empty icon.
  return {};
}

QIcon JobImage() { return Render(DrawJob); }
QIcon SessionImage() { return Render(DrawSession); }

}  // namespace qb::ui
