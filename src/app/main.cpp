// Start-up smoke program: until the configuration start-up exists it logs one line to the console.
#include <cstdio>

#include <log4cxx/basicconfigurator.h>

#include "base/Trace.h"

int main() {
    log4cxx::BasicConfigurator::configure();
    ZYN_TRACE(TRACE_INFO, "%s", "Tunepost starting");
    std::printf("Tunepost: the program's start-up is not built yet.\n");
    return 0;
}
