// The process's own crash handler. While installed, a fatal signal (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT, SIGTRAP; C++ terminate ends in SIGABRT) writes a text dump of the crashed thread
// into the dump folder and starts the crash sender with the dump's path; then the default action
// is restored and the signal raised again, so the process still dies by it.
//
// Everything the handler needs (folder, sender, its arguments, buffers, an alternate signal stack
// for the installing thread) is prepared when installing: at crash time it uses only
// async-signal-safe calls and reads no other state of the program. A stack overflow on a thread
// other than the installing one is not caught (it has no alternate stack).
//
// Dump format (text, one item a line): "TunepostCrashDump 1", then "pid", "tid", "signal", "code",
// "address" (hexadecimal), "time" (seconds since 1970); "registers" followed by the x86-64
// general registers as "<name> 0x<value>"; "backtrace" followed by one return address a line;
// "stack 0x<start> <bytes>" followed by up to 16 KiB of the stack from the stack pointer in
// hexadecimal, 32 bytes a line; "maps" followed by the process's memory map as the kernel lists it.
#pragma once

#include <cstddef>
#include <string>

class CrashHandler {
public:
    struct Settings {
        std::string dumpFolder;  // existing folder, private to the user
        std::string senderPath;  // program started with the dump; empty or missing: none
        std::string productId;   // its third argument
        std::string version;     // its fourth argument
    };

    // Installs the handler (at most one per process): false when one is installed already.
    static bool Install(const Settings& settings);
    // Restores the signal actions and the terminate handler that were in force before Install.
    static void Uninstall();
    static bool IsInstalled();

    // Writes a dump of the calling thread now, as for a crash, and starts the sender detached (no
    // zombie is left); the process goes on. The dump's path, or empty when nothing was written or
    // no handler is installed.
    static std::string WriteDumpNow();
};
