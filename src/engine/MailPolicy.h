#pragma once

// Whether a backup's confirmation e-mail goes out.

#include "engine/RunHost.h"
#include "model/MailOn.h"

namespace qb {

// `emailConfirm` is the program-wide setting, which moSetting follows. A cancelled
// run sends nothing in any mode (the user stopped it and knows); a run that a
// failure ended sends for moAlways and moFailure, and not for moSetting, which
// keeps the behaviour of jobs from before the per-job choice.
bool ConfirmationWanted(TMailOn mode, bool emailConfirm, const TRunResult& result);

}  // namespace qb
