// The process-wide display names used in window titles, message boxes and texts: the application
// name, the service name and the full service name. They hold the source texts until the main
// window translates them at its start. GUI thread only.
#pragma once

#include <QString>

namespace DisplayNames {

QString ApplicationName();
QString ServiceName();
QString FullServiceName();

// Replaces the three names by their translations in the installed translators.
void Translate();

}  // namespace DisplayNames
