// Crash reporting: the process's crash-handler holder and the switches that install and remove
// the crash handler (src/platform/CrashHandler.h) as the EnableCrashReporting preference says.
// GUI thread.
#pragma once

// One per process: created by main before the start-up preferences are applied, deleted at the
// end after the configuration is gone (the handler never reads the configuration).
struct CrashHandlerHolder {
    bool handleAllExceptions = true;  // never changed
    bool hasHandler = false;
};

extern CrashHandlerHolder* TheCrashHandlerHolder;

namespace AppUtils {

// Installs the crash handler when the holder exists and has none. Dumps go to
// $XDG_CACHE_HOME/Vantor/Tunepost/crash (made with mode 0700); the sender is "crash_sender" in the
// program's folder. Both are fixed now. Nothing happens when the folder cannot be made.
void EnableCrashHandler();
// Removes the crash handler, restoring the signal actions that were in force before.
void DisableCrashHandler();
// Whether a crash should be written: always, as handleAllExceptions is always set.
bool CrashFilter(const CrashHandlerHolder* holder);
// Writes a dump of the running process now and starts the sender; false, with nothing written,
// when crash reporting is off.
bool WriteTestMinidump();
// Start-up: applies the autostart preference, stores EnableCrashReporting again and installs or
// removes the crash handler to match it.
void ApplyStartupPreferences();
// Stores the preference and installs or removes the crash handler.
void SetCrashReporting(bool enable);
// The sender's fourth argument, e.g. "1, 0, 37, 252 (Linux)".
const char* CrashSenderVersion();

}  // namespace AppUtils
