// When a backup's confirmation e-mail goes out, for each choice of the job and
// each way a run can end.

#include <gtest/gtest.h>

#include "engine/MailPolicy.h"

namespace qb {
namespace {

TRunResult Clean() { return {}; }
TRunResult FileErrors() {
  TRunResult r;
  r.FileErrors = 2;
  return r;
}
TRunResult UploadFailed() {
  TRunResult r;
  r.UploadFailed = true;
  return r;
}
TRunResult BurnFailed() {
  TRunResult r;
  r.BurnFailed = true;
  return r;
}
TRunResult Aborted() {
  TRunResult r;
  r.Failed = true;
  r.ErrorText = "disk full";
  return r;
}
TRunResult Cancelled() {
  TRunResult r;
  r.Cancelled = true;
  r.FileErrors = 1;  // files missed before the cancel do not make it a failure
  return r;
}

TEST(MailPolicy, EachChoiceAgainstEachEnding) {
  struct Case {
    const char* ending;
    TRunResult result;
    bool errors;
    // moSetting with EmailConfirm off / on, moAlways, moFailure, moNever
    bool settingOff, settingOn, always, failure, never;
  };
  // moSetting follows the confirm flag: off never sends, on sends except after an abort or a
  // cancel. moAlways sends except after a cancel, and moFailure sends only after errors.
  const Case cases[] = {
      {"clean", Clean(), false, false, true, true, false, false},
      {"files not saved", FileErrors(), true, false, true, true, true, false},
      {"upload failed", UploadFailed(), true, false, true, true, true, false},
      {"burn failed", BurnFailed(), true, false, true, true, true, false},
      {"aborted", Aborted(), true, false, false, true, true, false},
      {"cancelled", Cancelled(), false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ending);
    // A cancelled run never counts as ended with errors, even with a file error recorded.
    EXPECT_EQ(EndedWithErrors(c.result), c.errors);
    EXPECT_EQ(ConfirmationWanted(TMailOn::moSetting, false, c.result), c.settingOff);
    EXPECT_EQ(ConfirmationWanted(TMailOn::moSetting, true, c.result), c.settingOn);
    // moAlways, moFailure and moNever give the same answer whatever the confirm flag is.
    for (bool confirm : {false, true}) {
      EXPECT_EQ(ConfirmationWanted(TMailOn::moAlways, confirm, c.result), c.always);
      EXPECT_EQ(ConfirmationWanted(TMailOn::moFailure, confirm, c.result), c.failure);
      EXPECT_EQ(ConfirmationWanted(TMailOn::moNever, confirm, c.result), c.never);
    }
  }
}

TEST(MailPolicy, TextsRoundTripAndOthersAreRefused) {
  // Converting each of the four modes to text and back must return the same mode.
  for (TMailOn mode : {TMailOn::moSetting, TMailOn::moAlways, TMailOn::moFailure, TMailOn::moNever})
    EXPECT_EQ(MailOnFromText(MailOnText(mode)), mode);
  // Each of these five texts is refused, including a leading space and other spellings.
  for (const char* text : {"", "Failure", "fail", "on", " always"}) EXPECT_FALSE(MailOnFromText(text)) << text;
}

}  // namespace
}  // namespace qb
