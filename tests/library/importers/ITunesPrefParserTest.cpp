#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "ScratchFolder.h"
#include "base/Trace.h"
#include "library/importers/ITunesPrefParser.h"

using testsupport::ScratchFolder;

namespace {

// "/music/Lib.xml" as UTF-16LE bytes in base64.
const char kLibraryBase64[] = "LwBtAHUAcwBpAGMALwBMAGkAYgAuAHgAbQBsAA==";
const char16_t kLibraryPath[] = u"/music/Lib.xml";

// A preference list as the player writes it: Apple's DTD named by URL, the location wrapped over
// several lines inside its data element.
std::string Preferences(const std::string& userPreferences, const std::string& topLevel = std::string()) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           topLevel +
           "\t<key>User Preferences</key>\n\t<dict>\n"
           "\t\t<key>Other</key>\n\t\t<integer>3</integer>\n" +
           userPreferences + "\t</dict>\n</dict>\n</plist>\n";
}

std::string Location(const std::string& base64) {
    return "\t\t<key>iTunes Library XML Location:1</key>\n\t\t<data>\n\t\t" + base64 + "\n\t\t</data>\n";
}

ZynFilePath PathOf(const std::string& utf8) { return ZynFilePath(ZynUtf8String(utf8)); }

class ITunesPrefParserTest : public testsupport::LogCaptureTest {
protected:
    std::string Write(const std::string& content) {
        std::string path = folder / "iTunesPrefs.xml";
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // Runs the look-up; the folder must hold only the preferences file afterwards (the temporary
    // copy is gone).
    bool Scan(const std::string& path, ZynFilePath& library) {
        ITunesPrefParser parser;
        bool ok = parser.ScanAndGetITunesLibraryFilePath(PathOf(path), library);
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
            (void)entry;
            ++files;
        }
        EXPECT_LE(files, 1u) << "the temporary copy was left behind";
        return ok;
    }

    ScratchFolder folder;
};

TEST_F(ITunesPrefParserTest, TakesTheLocationOfTheUserPreferences) {
    ZynFilePath library;
    ASSERT_TRUE(Scan(Write(Preferences(Location(kLibraryBase64))), library)) << log.Dump();
    EXPECT_EQ(library.str(), std::u16string(kLibraryPath));
    EXPECT_EQ(log.CountContaining("ITunesPrefParser"), 0u) << log.Dump();
}

TEST_F(ITunesPrefParserTest, EmptiesAFilledOutputWithAnAssertion) {
    ZynFilePath library(u"/stale");
    ASSERT_TRUE(Scan(Write(Preferences(Location(kLibraryBase64))), library));
    EXPECT_EQ(library.str(), std::u16string(kLibraryPath));
    EXPECT_EQ(log.AssertionCount("iTunesLibraryFilePath.isEmpty()"), 1u);
}

TEST_F(ITunesPrefParserTest, MissingFileIsReportedByStat) {
    ZynFilePath library;
    EXPECT_FALSE(Scan(folder / "absent.xml", library));
    EXPECT_TRUE(library.isEmpty());
    EXPECT_EQ(log.Count(TRACE_ERROR,
                        "ITunesPrefParser::Import() erro calling stat() on file <" + (folder / "absent.xml") + ">"),
              1u)
        << log.Dump();
}

// A named pipe where the preferences should be is refused at once, not waited on for a writer.
TEST_F(ITunesPrefParserTest, PipeInPlaceOfThePreferencesIsNotWaitedOn) {
    const std::string path = folder / "iTunesPrefs.xml";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    ZynFilePath library;
    EXPECT_FALSE(Scan(path, library));
    EXPECT_TRUE(library.isEmpty());
    EXPECT_EQ(log.CountContaining("when doing temporary copy of " + path), 1u) << log.Dump();
}

// Values that are not the location, or not where it belongs, give no path.
TEST_F(ITunesPrefParserTest, IgnoresTheKeyOutsideTheUserPreferences) {
    const std::string misplaced[] = {
        Preferences("", Location(kLibraryBase64)),  // in the top-level dict
        Preferences("\t\t<key>iTunes Library XML Location:1</key>\n\t\t<string>" + std::string(kLibraryBase64) +
                    "</string>\n"),                                                           // not a data element
        Preferences("\t\t<key>Nested</key><dict>" + Location(kLibraryBase64) + "</dict>\n"),  // one level deeper
        Preferences("\t\t<key>iTunes Library XML Location:2</key>\n\t\t<data>" + std::string(kLibraryBase64) +
                    "</data>\n"),  // another key
    };
    for (const std::string& content : misplaced) {
        log.Clear();
        ZynFilePath library;
        EXPECT_FALSE(Scan(Write(content), library)) << content;
        EXPECT_TRUE(library.isEmpty());
        EXPECT_EQ(log.Count(TRACE_ERROR, "ITunesPrefParser::Scan(): could not find and convert the library path"), 1u)
            << content << log.Dump();
    }
}

TEST_F(ITunesPrefParserTest, RejectsDataThatIsNotUtf16Base64) {
    struct Case {
        const char* base64;
        const char* message;
    } cases[] = {
        {"LwBt*AHUA", "ITunesPrefHandler::HandleKeyValueLeaf() failure to decode base64"},
        {"LwBtAA=", "ITunesPrefHandler::HandleKeyValueLeaf() failure to decode base64"},
        {"LwBtAA", "ITunesPrefHandler::HandleKeyValueLeaf() failure to decode base64"},
        // "/mu" plus one byte: 7 bytes.
        {"LwBtAHUAAQ==", "ITunesPrefHandler::HandleKeyValueLeaf() unexpected data length of 7 after base64 decoding"},
    };
    for (const Case& c : cases) {
        log.Clear();
        ZynFilePath library;
        EXPECT_FALSE(Scan(Write(Preferences(Location(c.base64))), library)) << c.base64;
        EXPECT_TRUE(library.isEmpty());
        EXPECT_EQ(log.Count(TRACE_ERROR, c.message), 1u) << c.base64 << log.Dump();
        EXPECT_EQ(log.Count(TRACE_ERROR, "ITunesPrefParser::Scan(): could not find and convert the library path"), 1u);
    }
}

TEST_F(ITunesPrefParserTest, MalformedDocumentFailsAndLeavesNoPath) {
    // The location comes before the document breaks off: nothing of it is kept.
    std::string content = Preferences(Location(kLibraryBase64));
    content.resize(content.size() - 20);
    ZynFilePath library;
    EXPECT_FALSE(Scan(Write(content), library));
    EXPECT_TRUE(library.isEmpty());
    EXPECT_EQ(log.Count(TRACE_ERROR, "ITunesPrefParser::Scan(): parsing failed"), 1u) << log.Dump();
    EXPECT_EQ(log.CountContaining("AppleXmlHandler::error(): parse exception: fatal error at line"), 1u) << log.Dump();
}

// Nothing outside the document is read: an external entity expands to nothing, and the DTD that
// the document names by URL is not fetched.
TEST_F(ITunesPrefParserTest, ExternalEntitiesAreNotRead) {
    ScratchFolder elsewhere;
    const std::string secret = elsewhere / "secret.txt";
    std::ofstream(secret) << kLibraryBase64;
    const std::string content =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY location SYSTEM \"file://" + secret +
        "\">]>\n<plist><dict><key>User Preferences</key><dict>"
        "<key>iTunes Library XML Location:1</key><data>&location;</data></dict></dict></plist>\n";
    ZynFilePath library;
    EXPECT_FALSE(Scan(Write(content), library));
    EXPECT_TRUE(library.isEmpty()) << ZynUtf8String(library).c_str();
}

// The usual DOCTYPE, predefined entities and character references in any number still read; a
// document whose own entities would expand past the parser's small limit fails cleanly, with
// nothing taken from it.
TEST_F(ITunesPrefParserTest, EntityExpansionIsBoundedButOrdinaryTextReads) {
    std::string escapes;
    for (int i = 0; i < 5000; ++i) {
        escapes += "&amp;&lt;&#65;";
    }
    ZynFilePath library;
    EXPECT_TRUE(
        Scan(Write(Preferences(Location(kLibraryBase64) + "\t\t<key>Text</key><string>" + escapes + "</string>\n")),
             library))
        << log.Dump();
    EXPECT_EQ(library, ZynFilePath(kLibraryPath));

    // Three levels of ten references each: about a thousand expansions of a 100-byte text, which
    // the parser's default limit (50,000) would let through.
    std::string entities = "<!ENTITY a \"" + std::string(100, 'a') + "\">";
    for (char name = 'b'; name <= 'd'; ++name) {
        entities += std::string("<!ENTITY ") + name + " \"";
        for (int i = 0; i < 10; ++i) {
            entities += std::string("&") + static_cast<char>(name - 1) + ";";
        }
        entities += "\">";
    }
    const std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [" + entities +
                             "]>\n<plist><dict><key>User Preferences</key><dict>"
                             "<key>Text</key><string>&d;</string>" +
                             Location(kLibraryBase64) + "</dict></dict></plist>\n";
    library = ZynFilePath();
    EXPECT_FALSE(Scan(Write(bomb), library));
    EXPECT_TRUE(library.isEmpty()) << ZynUtf8String(library).c_str();
    EXPECT_EQ(log.Count(TRACE_ERROR, "ITunesPrefParser::Scan(): parsing failed"), 1u) << log.Dump();
}

}  // namespace
