// Runs the built tunepost program as a child process with an environment of the test's choosing,
// its standard output and error going to files.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

namespace apptest {

struct ProgramResult {
    bool exited = false;  // ended by exit (not by a signal, not still running)
    int exitCode = -1;    // 0-255 when exited
    int signal = 0;       // the signal that ended it
    std::string out;      // standard output
    std::string err;      // standard error
};

class ProgramRunner {
public:
    // Output files go into the folder; the environment holds PATH, HOME (the test process's own
    // unless given, so a program never falls back to the account's home folder), the sanitizers'
    // options (in a thread-checker build with the program's suppression file added), the variables given,
    // QT_QPA_PLATFORM=offscreen (unless DISPLAY or the platform is given) and
    // XDG_RUNTIME_DIR=<folder>/run (unless given); no other XDG variable unless given.
    //
    // The program runs as a copy in the folder's "bin" sub-folder, so its own folder (where it
    // looks for config.xml) holds only what the test puts there, whatever lies beside the built
    // program.
    ProgramRunner(std::string scratchFolder, std::map<std::string, std::string> environment);
    ~ProgramRunner();

    // Leaves the variable out of the program's environment (XDG_RUNTIME_DIR too).
    void Unset(const std::string& name) { _environment.erase(name); }

    // The folder of the program's copy (created with the first start).
    std::string ProgramFolder() const { return _folder + "/bin"; }

    // Starts the program with the arguments (after its own name).
    void Start(const std::vector<std::string>& arguments);
    // Waits until the program has started: it catches SIGINT and SIGTERM, which the application
    // object arms once the main window exists (a signal from then on ends it in order). False when
    // it ended first or does not start within a minute.
    bool WaitUntilStarted();
    // Whether the program catches SIGINT and SIGTERM now (it has started).
    bool CatchesEndSignals() const;
    // Sends the signal to the running program.
    void Signal(int signal);
    // The running program's process id (-1 when none runs).
    pid_t Pid() const { return _pid; }
    // Whether the program runs (has not ended).
    bool Running();
    // Waits until the program's standard error holds the text; false when it ends first or does
    // not write it within a minute.
    bool WaitForError(const std::string& text);
    // Waits for the end (killing the program after two minutes) and collects its output.
    ProgramResult Wait();

    // Start and Wait.
    ProgramResult Run(const std::vector<std::string>& arguments);

private:
    std::string _folder;
    std::map<std::string, std::string> _environment;
    pid_t _pid = -1;
    // Running() saw the end: the status that Wait reports.
    bool _reaped = false;
    int _reapedStatus = 0;
    int _runs = 0;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace apptest
