// Start-up smoke program: until the configuration start-up exists it logs one line to the console.
#include <cstdio>

#include <google/protobuf/stubs/common.h>
#include <log4cxx/basicconfigurator.h>

#include "base/Trace.h"

int main() {
    // The protocol message classes must run on the protobuf runtime they were generated for.
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    log4cxx::BasicConfigurator::configure();
    ZYN_TRACE(TRACE_INFO, "%s", "Tunepost starting");
    std::printf("Tunepost: the program's start-up is not built yet.\n");
    return 0;
}
