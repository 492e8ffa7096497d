// The program's own log file: the appender that the configuration start-up adds to the root logger
// when the user folder holds no "config.log" of its own.
#pragma once

#include <string>

#include <log4cxx/appender.h>

// Adds to the root logger the built-in appender: `logFile` (UTF-8 path) in UTF-8, the program's
// line layout, rolled at 5 MiB into the two older files that `rolledPattern` names ("%i" stands
// for 1 and 2), and marks the logger repository as configured. Returns the appender added. Throws
// what the log library throws when the file cannot be set up.
log4cxx::AppenderPtr InstallLogFileAppender(const std::string& logFile, const std::string& rolledPattern);
