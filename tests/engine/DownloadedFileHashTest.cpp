// The identity the download processor stores for a finished download: the audio hash a scan of the
// same file computes, whatever tags the file carries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "../library/ScanHash.h"
#include "LogCapture.h"
#include "ScratchFolder.h"
#include "base/Trace.h"
#include "engine/DownloadProcessor.h"

namespace {

// MP3 files made once with sox and lame: with an ID3v2 tag, a trailing ID3v1 tag, both, neither.
class Mp3Fixtures {
public:
    static Mp3Fixtures& Get() {
        static Mp3Fixtures fixtures;
        return fixtures;
    }
    std::string Path(const std::string& name) const { return folder / (name + ".mp3"); }
    bool ok = false;
    testsupport::ScratchFolder folder;

private:
    Mp3Fixtures() {
        const std::string tone = folder / "tone.wav";
        ok = Run("sox -q -n -r 44100 -c 1 -b 16 '" + tone + "' synth 1.5 sine 440") &&
             Run("lame --quiet -b 64 '" + tone + "' '" + Path("neither") + "'") &&
             Run("lame --quiet -b 64 --id3v2-only --tt Song --ta Artist '" + tone + "' '" + Path("v2") + "'") &&
             Run("lame --quiet -b 64 --id3v1-only --tt Song --ta Artist '" + tone + "' '" + Path("v1") + "'") &&
             Run("lame --quiet -b 64 --add-id3v2 --tt Song --ta Artist '" + tone + "' '" + Path("both") + "'");
    }
    static bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
};

TEST(DownloadedFileHashTest, EqualsWhatAScanOfTheSameFileStores) {
    const Mp3Fixtures& fixtures = Mp3Fixtures::Get();
    ASSERT_TRUE(fixtures.ok) << "sox and lame make the fixtures";
    std::string first;
    for (const char* kind : {"v2", "v1", "both", "neither"}) {
        SCOPED_TRACE(kind);
        const std::string hash = DownloadProcessor::DownloadedFileHash(fixtures.Path(kind));
        EXPECT_EQ(hash.size(), 22u);
        EXPECT_EQ(hash, librarytest::ScanHash(fixtures.Path(kind)));
        // The tags differ, the audio does not: every copy has one identity.
        if (first.empty()) {
            first = hash;
        }
        EXPECT_EQ(hash, first);
    }
}

TEST(DownloadedFileHashTest, FileTheReaderRefusesHasNoHash) {
    testsupport::ScratchFolder folder;
    const std::string text = folder / "not audio.mp3";
    std::ofstream(text) << "plain text, no frames";
    for (const std::string& path : {text, folder / "missing.mp3", std::string("/tmp/\xff.mp3")}) {
        SCOPED_TRACE(path);
        testsupport::LogCapture log;
        EXPECT_EQ("", DownloadProcessor::DownloadedFileHash(path));
        EXPECT_EQ(1u, log.Count(TRACE_WARNING, "No audio hash for the downloaded file " + path));
    }
}

}  // namespace
