#pragma once

// The Restore page's "From Off-site Copy...": a job's off-site copy (its server an
// sftp://, https://, s3:// or file:// address) fetched back as a local media file
// and loaded as Load Backup loads a media file the user picks.

#include <string>

namespace qb::ui {

class TdmMain;

// Asks which job's copy to fetch (a message says so when no job keeps one) and,
// when the job's media file is there already, where the fetched file goes; a file
// that is there is replaced only when the user says Yes. Fetches on a worker
// thread behind a modal progress window with Cancel, then loads the sessions
// chosen from the file. A failed fetch is shown with its reason and loads nothing.
// True when a load ran. REQUIRES: the GUI thread; dm.Manager set.
bool LoadBackupFromOffsiteCopy(TdmMain& dm);

}  // namespace qb::ui
