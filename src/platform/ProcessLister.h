// The names of the running processes, for the troubleshooting tool's look for security software.
// A process's name is the last element of argv[0] (split on "/" and "\", so that programs run
// under a Windows compatibility layer show their own name), else its kernel name ("comm").
#pragma once

#include <string>
#include <vector>

class ProcessLister {
public:
    virtual ~ProcessLister() = default;

    // One snapshot of the running processes' names, in no particular order. 0 on success, else the
    // errno value of the failed listing (the names are then empty). A process that ends while it is
    // read is left out.
    virtual int List(std::vector<std::string>& names) = 0;

    // The lister over the system's /proc.
    static ProcessLister& System();
};

// Lists the numeric entries of a proc folder ("/proc", or a folder laid out like it in tests).
class ProcProcessLister : public ProcessLister {
public:
    explicit ProcProcessLister(std::string procFolder = "/proc");
    int List(std::vector<std::string>& names) override;

    // The name of one process from its cmdline bytes and its comm text.
    static std::string NameOf(const std::string& cmdline, const std::string& comm);

private:
    std::string _procFolder;
};
