#pragma once

// Every text the program shows, in one place. Header-only so that the plug-in
// libraries, which link nothing of the program, share the same texts.

namespace qb::msg {

// Application title: caption of message boxes and the tray tip.
inline constexpr const char* AppTitle = "Quillbay";

// Source plug-ins: names and descriptions.
inline constexpr const char* MailbayName = "Microsoft Outlook Email";
inline constexpr const char* MailbayDescription = "Backup Microsoft Outlook *.pst files";
inline constexpr const char* FavoritesName = "Favorites";
inline constexpr const char* FavoritesDescription = "Backup \"Favorites\" Folder";
inline constexpr const char* AppbayName = "Application Data";
inline constexpr const char* AppbayDescription = "Backup \"Application Data\" Folder";
inline constexpr const char* DocbayName = "My Documents";
inline constexpr const char* DocbayDescription = "Backup \"My Documents\" Folder";

// Job creation and selection.
inline constexpr const char* EnterJobName = "Please enter a job name.";
inline constexpr const char* SelectMediaFile = "Please selecte a media file";
inline constexpr const char* NoJobSelected = "No Job Selected";
inline constexpr const char* NoJobSelectedSelect = "No Job Selected. Please select a job";
inline constexpr const char* ActualBackupJob = "Actual Backup Job: ";

// Run start.
inline constexpr const char* InvalidPassword = "Invalid password.";
inline constexpr const char* BackupInProgress = "Backup in progress. Cannot continue.";
inline constexpr const char* RestoreInProgress = "Restore in progress. Cannot continue.";

// Progress status.
inline constexpr const char* ScanningFolders = "Scanning Folders ...";
inline constexpr const char* ScanningMedia = "Scanning Media ...";
inline constexpr const char* OpeningMedia = "Opening Media ...";
inline constexpr const char* WaitingForMedia = "Waiting for the media file ...";
inline constexpr const char* MediaRolledBack =
    "The last run on this media file did not finish; the media file was returned to its state before that run.";
inline constexpr const char* BackupFiles = "Backup Files ...";
inline constexpr const char* RestoreFiles = "Restore Files ...";
inline constexpr const char* ExecutingPlugins = "Executing plug-ins ...";
inline constexpr const char* ClosingMedia = "Closing Media ...";
inline constexpr const char* SendingEmail = "Sending confirmation Email...";
inline constexpr const char* Done = "Done ...";
inline constexpr const char* Errors = "Errors ...";
inline constexpr const char* Canceled = "Canceled ...";
inline constexpr const char* Verifying = "Verifying";

// Report words ("%s" stands for a date-time or a file path).
inline constexpr const char* Task = "Task";
inline constexpr const char* Backup = "Backup";
inline constexpr const char* Job = "Job";
inline constexpr const char* Date = "Date";
inline constexpr const char* Media = "Media";
inline constexpr const char* ProcessedFiles = "Processed Files";
inline constexpr const char* TotalBytes = "Total Bytes";
inline constexpr const char* BackupCanceled = "Backup Canceled";
inline constexpr const char* BackupEnded = "Backup Ended - %s";
inline constexpr const char* Restore = "Restore";
inline constexpr const char* RestoreCanceled = "Restore Canceled";
inline constexpr const char* RestoreEnded = "Restore Ended - %s";
inline constexpr const char* Error = "Error: ";
inline constexpr const char* Folder = "Folder: ";
inline constexpr const char* File = "   File: ";
inline constexpr const char* CannotBackupFile = "Cannot backup file: ";
inline constexpr const char* FileNotCopiedCorrectly = "File %s was not copied correctly.";
inline constexpr const char* CannotMakeMediaFolder = "Cannot create the folder %s in the media file.";
// The alert after a backup that ended with errors (desktop notification and the
// confirmation e-mail); %s is the job's name.
inline constexpr const char* JobEndedWithErrors = "Backup job \"%s\" ended with errors. See the report.";
// A CD/DVD job's media file left on disk: the first text and one of the reasons.
inline constexpr const char* MediaNotBurned = "The media file was not burned: ";
inline constexpr const char* NobodyToBurn = "nobody was there to burn it.";
inline constexpr const char* BurningWindowBusy = "the burning window was in use for another backup.";
inline constexpr const char* NoBurnMade = "the burning window was closed without a burn.";
inline constexpr const char* BuiltWithoutBurning = "this program was built without disc burning.";

// Media.
inline constexpr const char* FileInUse = "File skipped as being in use by another application.";
inline constexpr const char* NoMediaSelected = "User did not select a media.";

// Restore target.
inline constexpr const char* SelectFolder = "Select Folder";
inline constexpr const char* InvalidAlternateLocation = "Invalid alternate location. Please select a folder.";

// Options.
inline constexpr const char* EnterPassword = "Please enter a password";
inline constexpr const char* PasswordMismatch = "Password not match. Please re-type the correct password.";
inline constexpr const char* SaveOptionChanges = "Do you want to save the option changes?";

// FTP profiles.
inline constexpr const char* AddSession = "Add Session";
inline constexpr const char* EditSession = "Edit Session";
inline constexpr const char* ConfirmDeleteSession = "Are you sure you want to delete the selected session?";

}  // namespace qb::msg
