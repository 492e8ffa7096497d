// Shared main of every test binary: no log output unless a test captures it.
#include <clocale>

#include <gtest/gtest.h>

#include <log4cxx/helpers/loglog.h>
#include <log4cxx/logger.h>

int main(int argc, char** argv) {
    // Text inside the program is UTF-8; the log back end converts by the C locale.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
        std::setlocale(LC_CTYPE, "");
    }
    log4cxx::helpers::LogLog::setQuietMode(true);
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getDebug());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
