// Shared main of every test binary: no log output unless a test captures it, and a home folder of
// the process's own (see TestHome.h).
#include <clocale>
#include <cstdio>
#include <exception>
#include <optional>

#include <gtest/gtest.h>

#include <log4cxx/helpers/loglog.h>
#include <log4cxx/logger.h>

#include "TestHome.h"

int main(int argc, char** argv) {
    // Before anything can ask where the user's folders are.
    std::optional<testsupport::TestHome> home;
    try {
        home.emplace();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // Text inside the program is UTF-8; the log back end converts by the C locale.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
        std::setlocale(LC_CTYPE, "");
    }
    log4cxx::helpers::LogLog::setQuietMode(true);
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getDebug());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
