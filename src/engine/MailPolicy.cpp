/*
 * Decides whether the confirmation e-mail goes out, from the job's mode, the program-wide setting
 * and the run's outcome. A run cancelled without failing sends nothing, whatever the mode.
 */
#include "engine/MailPolicy.h"

namespace qb {

bool ConfirmationWanted(TMailOn mode, bool emailConfirm, const TRunResult& result) {
  if (result.Cancelled && !result.Failed) return false;
  switch (mode) {
    case TMailOn::moSetting: return emailConfirm && !result.Failed;
    case TMailOn::moAlways: return true;
    case TMailOn::moFailure: return EndedWithErrors(result);
    case TMailOn::moNever: return false;
  }
  return false;
}

}  // namespace qb
