// tunepost-fakeservice: runs the fake service on 127.0.0.1 so that a person can try the program
// against it. It writes config.xml and ca.pem into its folder, prints what the program needs and
// serves until Ctrl-C, printing a line for every request that breaks one of the service's rules.
//
//   tunepost-fakeservice --folder DIR [--port N] [--http-port N] [--key TEXT]
//                        [--email ADDRESS] [--password TEXT] [--sample-every N] [--uploads-report FILE]
//                        [--playlists-report FILE] [--tracks-report FILE] [--offer-folder DIR]
//
// --sample-every N asks for a sample of every Nth track it has not heard of (its first five
// seconds), and for the track's audio once the sample is valid. --uploads-report FILE writes, at
// every SIGUSR1 and at the end, one line per track whose audio came: its client id (the audio
// hash, as the upload names it), the sessions finished with its audio, and the sessions begun.
// --playlists-report FILE writes, at the same times, one line per online playlist with the track
// ids of its entries, and the entries and deletions the service refused.
// --tracks-report FILE writes, at the same times, one line per track whose metadata the service
// holds, as its export list gives it: the server id, title, artist and album, tab-separated (the
// last metadata sent for the track's audio, so a retagged song shows its new title).
// --offer-folder DIR adds every MP3 below DIR ("Artist/Album/NN - Title.mp3") to the online library,
// with its own bytes as the audio: a "Download my library" of a large library without uploading it
// first.
#include <openssl/rand.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "FakeService.h"
#include "OnlineLibrary.h"
#include "base/ZynString.h"
#include "config/BuiltInLanguage.h"
#include "config/ConfigKey.h"

namespace {

std::string RandomText(size_t bytes) {
    static const char kDigits[] = "abcdefghijkmnpqrstuvwxyz23456789";
    std::string text;
    unsigned char buffer[64];
    if (bytes > sizeof buffer || RAND_bytes(buffer, static_cast<int>(bytes)) != 1) {
        return std::string();
    }
    for (size_t i = 0; i < bytes; ++i) {
        text += kDigits[buffer[i] % 32];
    }
    return text;
}

// The text as one shell word: unchanged when it holds only safe characters, else in single quotes.
std::string ShellWord(const std::string& text) {
    const bool plain = !text.empty() && text.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789/._-+=:@,") == std::string::npos;
    if (plain) {
        return text;
    }
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The path made absolute and then relative to the folder when it lies below it.
std::string RelativeTo(const std::string& folder, const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::weakly_canonical(path, error);
    const std::filesystem::path base = std::filesystem::weakly_canonical(folder, error);
    const std::string relative = absolute.lexically_relative(base).string();
    if (relative.empty() || relative.rfind("..", 0) == 0) {
        return absolute.string();
    }
    return relative;
}

// The command that builds the program for this config.xml and starts it with it, run from the
// checkout the fake was built from (with "cd" first when the fake runs elsewhere).
std::string StartCommand(const std::string& digest, const std::string& configPath) {
    const std::string source = TUNEPOST_SOURCE_DIR;
    std::string command;
    std::error_code error;
    if (!std::filesystem::equivalent(std::filesystem::current_path(error), source, error)) {
        command = "cd " + ShellWord(source) + " && ";
    }
    command += "make run";
    // make run builds the program in a folder of its own, whichever folder the fake was built in; a
    // fake built under a sanitizer starts the program built under it.
    const std::string sanitize = TUNEPOST_SANITIZE;
    if (!sanitize.empty()) {
        command += " SANITIZE=" + ShellWord(sanitize);
    }
    command += " CONFIG_KEY_SHA1=" + digest;
    // RUN_ARGS goes through make to the shell once more: the quoted path stays one word.
    command += " RUN_ARGS=\"-f " + ShellWord(RelativeTo(source, configPath)) + "\"";
    return command;
}

// One line per track whose audio came: client id, sessions finished with audio, sessions begun.
void WriteUploadsReport(fakeservice::FakeService& service, const std::string& path) {
    std::map<std::string, std::pair<int, int>> tracks;
    {
        auto lock = service.library().Lock();
        for (const auto& [id, session] : service.library().uploadSessions) {
            const auto clientId = session.inlined.find("ClientId");
            auto& counts = tracks[clientId == session.inlined.end() ? std::string("?") : clientId->second];
            counts.first += session.finalized && !session.bytes.empty() ? 1 : 0;
            counts.second += 1;
        }
    }
    std::ofstream out(path + ".new");
    for (const auto& [clientId, counts] : tracks) {
        out << clientId << ' ' << counts.first << ' ' << counts.second << '\n';
    }
    out.close();
    std::filesystem::rename(path + ".new", path);
}

// The online playlists: one line per playlist, its client id and the track ids of its entries
// (sorted; a track twice is an entry twice), then the refused entries and deletions, if any.
void WritePlaylistsReport(fakeservice::FakeService& service, const std::string& path) {
    std::ofstream out(path + ".new");
    {
        auto lock = service.uploads().Lock();
        const fakeservice::FakeUploads& uploads = service.uploads();
        for (const auto& [clientId, serverId] : uploads.playlists) {
            out << "playlist " << clientId << ":";
            for (const std::string& track : uploads.OnlineEntryTracks(clientId)) {
                out << ' ' << track;
            }
            out << '\n';
        }
        for (const std::string& entry : uploads.refusedEntries) {
            out << "refused entry " << entry << '\n';
        }
        for (const std::string& id : uploads.refusedDeletions) {
            out << "refused deletion " << id << '\n';
        }
    }
    out.close();
    std::filesystem::rename(path + ".new", path);
}

// The metadata the service holds per server id: id, title, artist and album, tab-separated.
void WriteTracksReport(fakeservice::FakeService& service, const std::string& path) {
    std::ofstream out(path + ".new");
    {
        auto lock = service.library().Lock();
        for (const auto& [serverId, info] : service.library().uploadedTrackInfo) {
            out << serverId << '\t' << info.title() << '\t' << info.artist() << '\t' << info.album() << '\n';
        }
    }
    out.close();
    std::filesystem::rename(path + ".new", path);
}

int Usage(const char* message) {
    std::fprintf(stderr, "tunepost-fakeservice: %s\n", message);
    std::fprintf(stderr,
                 "usage: tunepost-fakeservice --folder DIR [--port N] [--http-port N] [--key TEXT]\n"
                 "                            [--email ADDRESS] [--password TEXT] [--sample-every N]\n"
                 "                            [--uploads-report FILE] [--playlists-report FILE]\n"
                 "                            [--tracks-report FILE] [--offer-folder DIR]\n");
    return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    fakeservice::FakeService::Options options;
    std::string key;
    std::string email;
    std::string password;
    int sampleEvery = 0;
    std::string uploadsReport;
    std::string playlistsReport;
    std::string tracksReport;
    std::string offerFolder;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            return Usage(("missing value of " + option).c_str());
        }
        const std::string value = argv[++i];
        if (option == "--folder") {
            options.folder = value;
        } else if (option == "--port") {
            options.httpsPort = std::atoi(value.c_str());
        } else if (option == "--http-port") {
            options.httpPort = std::atoi(value.c_str());
        } else if (option == "--key") {
            key = value;
        } else if (option == "--email") {
            email = value;
        } else if (option == "--password") {
            password = value;
        } else if (option == "--offer-folder") {
            offerFolder = value;
        } else if (option == "--uploads-report") {
            uploadsReport = value;
        } else if (option == "--playlists-report") {
            playlistsReport = value;
        } else if (option == "--tracks-report") {
            tracksReport = value;
        } else if (option == "--sample-every") {
            sampleEvery = std::atoi(value.c_str());
            if (sampleEvery < 1) {
                return Usage("--sample-every takes a number above 0");
            }
        } else {
            return Usage(("unknown option " + option).c_str());
        }
    }
    if (options.folder.empty()) {
        return Usage("--folder is required");
    }
    const bool keyGenerated = key.empty();
    const bool passwordGenerated = password.empty();
    if (keyGenerated) {
        key = RandomText(24);
    }
    if (passwordGenerated) {
        password = RandomText(16);
    }
    if (key.empty() || password.empty()) {
        return Usage("cannot make random text");
    }

    // Block the stop signals before any thread starts, so that only sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    options.onRefusal = [](const fakeservice::RecordedRequest& request) {
        std::cout << "Refused: " << request.LogLine() << std::endl;
    };
    options.keepRequests = false;
    try {
        fakeservice::FakeService service(options);
        {
            auto lock = service.library().Lock();
            if (!email.empty()) {
                service.library().account.email = email;
            }
            service.library().account.password = password;
            service.library().libraryTakesUploads = true;
        }
        if (sampleEvery > 0) {
            auto lock = service.uploads().Lock();
            service.uploads().challengeEvery = sampleEvery;
        }
        ConfigXml config = service.Config();
        config.ServerConfig.Key = ZynUtf8String(key.c_str());
        // With the English language entry, as the program writes its own config.xml: a file
        // without one makes every start warn that English is used.
        config.UiConfig.Language = {BuiltInEnglish()};
        const std::string configPath = options.folder + "/config.xml";
        if (!config.Save(ZynFilePath(ZynUtf8String(configPath.c_str())))) {
            return Usage(("cannot write " + configPath).c_str());
        }
        std::ifstream written(configPath, std::ios::binary);
        std::stringstream text;
        text << written.rdbuf();

        std::cout << "Fake service on " << service.HttpsUrl("/") << " and " << service.HttpUrl("/") << "\n";
        std::cout << "Wrote " << configPath << " and " << service.CaFile() << ":\n" << text.str() << "\n";
        std::cout << "The program accepts this config.xml when built with TUNEPOST_CONFIG_KEY_SHA1=" << Sha1Hex(key)
                  << "\n";
        if (keyGenerated) {
            std::cout << "Generated key: " << key << "\n";
        }
        {
            auto lock = service.library().Lock();
            std::cout << "Account: " << service.library().account.email << "\n";
        }
        if (passwordGenerated) {
            std::cout << "Generated password: " << password << "\n";
        }
        std::cout << "Online library: " << fakeservice::SeedSampleOnlineLibrary(service, options.folder)
                  << " tracks to download\n";
        if (!offerFolder.empty()) {
            const int offered = fakeservice::OfferFolder(service.library(), offerFolder);
            if (offered < 0) {
                return Usage(("cannot read " + offerFolder).c_str());
            }
            std::cout << "Offered " << offered << " tracks of " << offerFolder << "\n";
        }
        std::cout << "Build and start the program with (in a second terminal):\n  "
                  << StartCommand(Sha1Hex(key), configPath) << "\n";
        std::cout << "Serving until Ctrl-C" << std::endl;

        int received = 0;
        for (;;) {
            sigwait(&stopSignals, &received);
            if (!uploadsReport.empty()) {
                WriteUploadsReport(service, uploadsReport);
            }
            if (!playlistsReport.empty()) {
                WritePlaylistsReport(service, playlistsReport);
            }
            if (!tracksReport.empty()) {
                WriteTracksReport(service, tracksReport);
            }
            if (received != SIGUSR1) {
                break;
            }
        }
        service.Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tunepost-fakeservice: %s\n", e.what());
        return 1;
    }
    return 0;
}
