#include "ui/pages/RestorePage.h"

#include <QVBoxLayout>

namespace qb::ui {

TfraRestore::TfraRestore(QWidget* parent) : TfraWorkSpacePage("fraRestore", parent) {
  SetTitle("Restore");
  AddNote("The sessions of your backup jobs and the restore location appear here.");
  Body()->addStretch(1);
}

void TfraRestore::Refresh() {}

}  // namespace qb::ui
