/*
 * Sets up each fuzz target's process once and gives it a private scratch folder for input files.
 * Initialise and InstallConfig each run their set-up a single time, through a function-local
 * static initialised by a lambda. Scratch makes the folder on its first call, and a static
 * ScratchFolder removes it when the process exits. WriteInput and EmptyFolder both work inside
 * that folder. WriteInput and Fail end the process with abort when they cannot go on.
 */
#include "FuzzSupport.h"

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <log4cxx/helpers/loglog.h>
#include <log4cxx/logger.h>
#include <xercesc/util/PlatformUtils.hpp>

namespace fuzzsupport {

namespace {

std::string MakeScratch() {
    std::string base;
    if (const char* chosen = std::getenv("TUNEPOST_FUZZ_SCRATCH"); chosen != nullptr && *chosen != '\0') {
        base = chosen;
    } else if (std::filesystem::is_directory("/dev/shm")) {
        base = "/dev/shm";
    } else {
        base = std::filesystem::temp_directory_path().string();
    }
    // The process id in the name keeps parallel fuzzer processes that share one base from writing
    // over each other's inputs.
    std::string folder = base + "/tunepost-fuzz-" + std::to_string(getpid());
    std::error_code ignored;
    // A failure here is ignored; it surfaces at the first WriteInput, whose fopen then fails and
    // aborts.
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

struct ScratchFolder {
    std::string path = MakeScratch();
    // Runs only during static destruction at normal exit; abort runs no destructors, so after Fail
    // the folder stays.
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

void Initialise() {
    static const bool done = [] {
        // If the C.UTF-8 locale is not installed, the locale named by the environment is used
        // instead.
        if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
            std::setlocale(LC_CTYPE, "");
        }
        log4cxx::helpers::LogLog::setQuietMode(true);
        log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getDebug());
        // The program initialises the XML parser once at start; a reader's own initialisation
        // then only counts a reference, as it does here.
        xercesc::XMLPlatformUtils::Initialize();
        return true;
    }();
    (void)done;
}

const std::string& Scratch() {
    static ScratchFolder folder;
    return folder.path;
}

std::string WriteInput(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = Scratch() + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FILE* file = std::fopen(path.c_str(), "wb");
    // An empty input skips fwrite and leaves an empty file.
    if (file == nullptr || (size != 0 && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0) {
        std::perror(path.c_str());
        std::abort();  // the scratch space is gone or full: no result of this run would mean anything
    }
    return path;
}

void EmptyFolder(const std::string& folder) {
    std::error_code ignored;
    // With the error_code overload, a missing folder gives an end iterator, so nothing is removed
    // and nothing throws.
    for (const auto& entry : std::filesystem::directory_iterator(Scratch() + "/" + folder, ignored)) {
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

ZynFilePath PathOf(const std::string& utf8) { return ZynFilePath(ZynUtf8String(utf8)); }

void Fail(const char* what) {
    std::fprintf(stderr, "tunepost fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace fuzzsupport

#include "config/ConfigManager.h"
#include "config/UserPreferencesRegistry.h"
#include "platform/MemoryPreferenceStore.h"
#include "platform/SecretProtector.h"

namespace fuzzsupport {

void InstallConfig() {
    // Later calls reuse this object; TheConfig is set only on the first.
    static ConfigManager* const config = [] {
        auto* made = new ConfigManager();  // lives as long as the process
        made->InstallPreferenceStore(std::make_unique<UserPreferencesRegistry>(
            std::make_shared<MemoryPreferenceStore>(), std::make_shared<SecretProtector>(Scratch() + "/secret.key")));
        TheConfig = made;
        return made;
    }();
    (void)config;
}

}  // namespace fuzzsupport
