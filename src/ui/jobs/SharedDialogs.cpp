/*
 * Deletes a held dialog without a parent when its holder is destroyed.
 */
#include "ui/jobs/SharedDialogs.h"

namespace qb::ui {

TDialogHolder::~TDialogHolder() {
  if (Dialog && !Dialog->parent()) delete Dialog.data();
}

}  // namespace qb::ui
