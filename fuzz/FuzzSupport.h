// Shared pieces of the fuzz targets: the process set-up that every target runs once, and a private
// scratch folder for the readers that take a file path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/ZynString.h"

namespace fuzzsupport {

// Once per process: UTF-8 text in the C locale, a log that formats every line (so the format
// calls run) but writes none, and the XML parser initialised as the program's start does.
void Initialise();

// This process's own folder for input files: under $TUNEPOST_FUZZ_SCRATCH, else /dev/shm (a file
// system in memory), else the temporary folder. Made on first use, removed at exit.
const std::string& Scratch();

// Writes the bytes as Scratch()/name, replacing any earlier file of that name; the file's path.
std::string WriteInput(const std::string& name, const uint8_t* data, size_t size);

// Removes everything inside Scratch()/folder (the folder stays), so a reader that leaves files
// behind does not fill the scratch space over millions of runs.
void EmptyFolder(const std::string& folder);

ZynFilePath PathOf(const std::string& utf8);

// Ends the process with a message when a check on the readers' results fails; the fuzzer records
// the input as a crash.
[[noreturn]] void Fail(const char* what);

}  // namespace fuzzsupport

namespace fuzzsupport {

// Installs, once, a configuration object as TheConfig whose preferences live in memory, as the
// readers that ask the configuration expect.
void InstallConfig();

}  // namespace fuzzsupport
