/*
 * Holds, as compile-time string constants, the result-code texts, exception messages and dialog
 * texts of the burner component, so every user shares one copy of each.
 */
#pragma once

// The texts of the burner component and of the burning dialog, in one place so
// that the dialog, the command-line tool and the tests share them.

namespace qb::burntext {

// Result codes of the component itself.
inline constexpr const char* NotInitialized = "SDK DLL is not initialized";
// ProbeBurner and GetText use this for brLibraryNotFound: the burner program was not found or
// could not be started.
inline constexpr const char* LibraryNotFound = "SDK DLL file not found";
// The text for brLibraryStructure, used when the program runs but prints no version line of the
// expected form.
inline constexpr const char* LibraryStructure = "Structure error in SDK DLL: functions not found";

// Exceptions of the component.
inline constexpr const char* MustBeActive = "TFoxBurnerSDK must be Active for this function";
// SetActive throws this when another instance of the component already holds the process-wide
// active slot; RequireActive throws the message above for calls made while inactive.
inline constexpr const char* OnlyOneActive = "Only one instance of TFoxBurnerSDK can be active at a time";
// Devices throws this for an index outside 1 to DeviceCount.
inline constexpr const char* DeviceIndexOutOfBounds = "Devices index out of bounds";

// Dialog.
inline constexpr const char* DialogCaption = "CD/DVD Burning";
inline constexpr const char* ProjectRoot = "DataBackup";
inline constexpr const char* NoDrives = "-- No burning drives available --";
inline constexpr const char* ImageFileEntry = "Image file (ISO)\u2026";
// Ends with "Error Code: " so that the numeric code can be appended; the hint below is shown with
// it.
inline constexpr const char* InitFailed = "Burning engine initialization failed.\r\nError Code: ";
inline constexpr const char* InitFailedHint = "Make sure you have the correct DLL file in your project directory!";
// This text and the other texts ending in a space or "error " are prefixes: a code or message is
// appended to them.
inline constexpr const char* BurnerReportsError = "Burner reports error ";
inline constexpr const char* AddFilesToCollection = "Add files to collection...";
inline constexpr const char* AddFileFailed = "AddFile failed - error ";
inline constexpr const char* CreateDirFailed = "CreateDir failed - error ";
inline constexpr const char* BurningFailed = "Burning failed - error ";
inline constexpr const char* BeginErase = "Begin erase...";
inline constexpr const char* EraseCompleted = "Erase completed - no errors";
inline constexpr const char* EraseAborted = "Erase aborted - error ";
inline constexpr const char* Finalize = "Finalize...";
// The error text follows directly after the colon and space.
inline constexpr const char* BurnDoneWithErrors = "Burn Done With Errors: ";
inline constexpr const char* BurnDone = "Burn Done";
inline constexpr const char* StartVerify = "Start Verify...";
inline constexpr const char* VerifyingFile = "Verifying file";
inline constexpr const char* VerifyErrorInFile = "Verify Error in file";
// Combined as VerifyDone + error count + VerifyDoneErrors, e.g. 2 gives "Verify Done, 2 errors".
inline constexpr const char* VerifyDone = "Verify Done, ";
inline constexpr const char* VerifyDoneErrors = " errors";
inline constexpr const char* SelectFileTitle = "Select file to add to project";
// The file filter is in "description|pattern" form.
inline constexpr const char* SelectFileFilter = "All files (*.*)|*.*";
inline constexpr const char* ChooseDirectoryTitle = "Choose directory to add to project";
inline constexpr const char* EraseDialogTitle = "Burning";

}  // namespace qb::burntext
