#pragma once

// The program's pictures: the desktop icon theme's where one fits, else painted in
// code so they stay sharp at any scale and need no image plug-in.
// REQUIRES: a QGuiApplication exists.

#include <QIcon>

namespace qb::ui {

enum class TToolIcon { QuickStart, Backup, Restore, Options, Scheduler, About };

QIcon AppIcon();
QIcon ToolIcon(TToolIcon which);
// Small images of the job lists: a job, and one of its sessions.
QIcon JobImage();
QIcon SessionImage();

}  // namespace qb::ui
