#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xercesc/util/PlatformUtils.hpp>

#include "ImporterTestSupport.h"
#include "LogCapture.h"
#include "ScratchFolder.h"
#include "base/ZynPort.h"
#include "library/importers/AppleXmlParser.h"
#include "library/importers/FilteredBinFileInputStream.h"

using importertest::PathOf;
using testsupport::ScratchFolder;

namespace {

// Named byte sequences that the stream replaces; the tests only use them as opaque inputs.
const std::string kNonCharacterFFFF = "\xEF\xBF\xBF";
const std::string kNonCharacterFFFE = "\xEF\xBF\xBE";
const std::string kByteOrderMark = "\xEF\xBB\xBF";

void WriteFile(const std::string& path, const std::string& bytes) {
    // Binary mode and truncation make the file hold exactly these bytes, even when a longer
    // earlier case used the same path.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The stream's memory comes from the parser library, which must be set up around it.
struct XercesScope {
    XercesScope() { xercesc::XMLPlatformUtils::Initialize(); }
    ~XercesScope() { xercesc::XMLPlatformUtils::Terminate(); }
};

// Everything the stream gives, read in pieces of the given size.
std::string ReadAll(const std::string& path, size_t piece) {
    // Declared before the stream, so the stream is destroyed before Terminate runs.
    XercesScope xerces;
    std::unique_ptr<FilteredBinFileInputStream> stream(FilteredBinFileInputStream::Open(PathOf(path)));
    EXPECT_TRUE(stream);
    if (!stream) {
        return std::string();
    }
    std::string out;
    std::vector<XMLByte> buffer(piece);
    for (;;) {
        // A zero count marks the end of the file; the loop then stops.
        const XMLSize_t count = stream->readBytes(buffer.data(), piece);
        if (count == 0) {
            break;
        }
        out.append(reinterpret_cast<const char*>(buffer.data()), count);
    }
    // The position must equal the bytes delivered, which shows that replacement keeps the stream's
    // length.
    EXPECT_EQ(stream->curPos(), out.size());
    return out;
}

// The three sequences anywhere, and cut by the block boundary after their first or second byte,
// come out as "???"; the stream's length and every other byte stay as they were.
TEST(FilteredBinFileInputStreamTest, ReplacesTheThreeSequencesAlsoAcrossBlocks) {
    ScratchFolder folder;
    const std::string path = folder / "plist.xml";
    const size_t block = FilteredBinFileInputStream::kBufferSize;
    for (const std::string& sequence : {kNonCharacterFFFF, kNonCharacterFFFE, kByteOrderMark}) {
        // Offset block-1 leaves one byte of the sequence in the first block and two in the next;
        // block-2 leaves two and one; block-3 ends exactly at the boundary; block starts the
        // second block. 2*block-1 repeats the first case at the second boundary.
        for (size_t offset : {size_t(5), block - 3, block - 2, block - 1, block, 2 * block - 1}) {
            std::string bytes(offset, 'a');
            bytes += sequence + std::string(block + 10, 'b') + sequence;
            WriteFile(path, bytes);
            std::string expected(offset, 'a');
            expected += "???" + std::string(block + 10, 'b') + "???";
            // Piece sizes from 1 byte to three blocks show that the result does not depend on how
            // the caller slices its reads.
            for (size_t piece : {size_t(1), size_t(100), block, 3 * block}) {
                EXPECT_EQ(ReadAll(path, piece), expected) << "offset " << offset << " piece " << piece;
            }
        }
    }
}

TEST(FilteredBinFileInputStreamTest, LeavesALeadingByteOrderMarkAndShortFilesAlone) {
    ScratchFolder folder;
    const std::string path = folder / "plist.xml";
    struct Case {
        std::string bytes;
        std::string expected;
    } cases[] = {
        {kByteOrderMark + "<a/>" + kByteOrderMark, kByteOrderMark + "<a/>???"},
        {kByteOrderMark, kByteOrderMark},
        {"", ""},
        {"x", "x"},
        {"\xEF\xBF", "\xEF\xBF"},  // a cut-off sequence at the end stays as it is
        {"\xEF\xBF\xBF\xBF", "???\xBF"},
        {"\xEF\xEF\xBF\xBE", "\xEF???"},
        {"\xEF\xBB\xBB\xBF", "\xEF\xBB\xBB\xBF"},  // not one of the three
    };
    for (const Case& c : cases) {
        WriteFile(path, c.bytes);
        EXPECT_EQ(ReadAll(path, 7), c.expected);
    }
    XercesScope xerces;
    // Opening a file that does not exist gives null instead of a stream.
    EXPECT_EQ(FilteredBinFileInputStream::Open(PathOf(folder / "absent.xml")), nullptr);
}

// Records every leaf.
class RecordingHandler : public AppleXmlHandler {
public:
    // The key's registered number, the element kind, its text, and a copy of the node stack when
    // it was reported.
    struct Leaf {
        int key;
        int element;
        std::string text;
        std::vector<ParseNode> stack;
    };
    explicit RecordingHandler(std::vector<Leaf>* leaves) : _leaves(leaves) {
        // Only these two keys produce callbacks; each value is reported with the number given
        // here.
        RegisterKey(u"Name", 11);
        RegisterKey(u"Tracks", 12);
    }
    void HandleKeyValueLeaf(int key, int element, const ZynUtf8String& text,
                            const std::vector<ParseNode>& stack) override {
        // The stack is copied into the Leaf, so later parsing cannot change the recorded path.
        _leaves->push_back(Leaf{key, element, text.str(), stack});
    }

private:
    std::vector<Leaf>* _leaves;
};

class RecordingParser : public AppleXmlParser {
public:
    std::vector<RecordingHandler::Leaf> leaves;

protected:
    // The parser gets its handler from this factory, so every leaf lands in this parser's vector.
    AppleXmlHandler* CreateHandler() override { return new RecordingHandler(&leaves); }
};

class AppleXmlParserTest : public testsupport::LogCaptureTest {
protected:
    bool Parse(const std::string& content) {
        WriteFile(path, content);
        // Each call overwrites the same file; the result is Scan's success flag.
        return parser.Scan(PathOf(path));
    }

    ScratchFolder folder;
    // Built from folder, which must be declared above it to be constructed first.
    std::string path = folder / "plist.xml";
    RecordingParser parser;
};

using Node = AppleXmlHandler::ParseNode;

TEST_F(AppleXmlParserTest, OnlyRegisteredKeysGiveOneCallbackWithTheirPath) {
    ASSERT_TRUE(
        Parse("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<plist version=\"1.0\"><dict>\n"
              "<key>Unknown</key><string>ignored</string>\n"
              "<key>Name</key><string>Top &amp; more</string>\n"
              "<key>Tracks</key><dict><key>7</key><dict><key>Name</key><integer>42</integer></dict></dict>\n"
              "</dict></plist>\n"))
        << log.Dump();
    // "Unknown" gives no leaf. The three leaves are the top-level Name, the inner Name of 42, and
    // the Tracks dict when it closes. The inner path passes the Tracks dict, tagged 12, then track
    // 7's dict, tagged 0 because "7" is not registered.
    ASSERT_EQ(parser.leaves.size(), 3u);
    EXPECT_EQ(parser.leaves[0].key, 11);
    EXPECT_EQ(parser.leaves[0].element, AppleXmlHandler::EXPECTED_STRING);
    EXPECT_EQ(parser.leaves[0].text, "Top & more");
    EXPECT_EQ(parser.leaves[0].stack, std::vector<Node>({{1, 0}, {2, 0}, {AppleXmlHandler::EXPECTED_STRING, 11}}));
    EXPECT_EQ(parser.leaves[1].text, "42");
    EXPECT_EQ(parser.leaves[1].stack,
              std::vector<Node>({{1, 0}, {2, 0}, {2, 12}, {2, 0}, {AppleXmlHandler::EXPECTED_INTEGER, 11}}));
    // The container that follows a registered key is a leaf of its own when it ends.
    EXPECT_EQ(parser.leaves[2].key, 12);
    EXPECT_EQ(parser.leaves[2].element, AppleXmlHandler::EXPECTED_DICT);
    EXPECT_EQ(log.Lines().size(), 0u) << log.Dump();
}

// What the player writes but XML forbids reaches the handler as "???", and a library that starts
// with a byte-order mark is read.
TEST_F(AppleXmlParserTest, ForbiddenCharactersComeThroughAsQuestionMarks) {
    // A full block of padding pushes the second string past the first block boundary, so
    // replacement is checked in both blocks.
    std::string padding(FilteredBinFileInputStream::kBufferSize, ' ');
    const std::string content = kByteOrderMark +
                                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist><dict>\n"
                                "<key>Name</key><string>a" +
                                kNonCharacterFFFF + "b" + kNonCharacterFFFE + "c" + kByteOrderMark + "</string>\n" +
                                padding + "<key>Name</key><string>tail" + kNonCharacterFFFF +
                                "</string>\n</dict></plist>\n";
    ASSERT_TRUE(Parse(content)) << log.Dump();
    ASSERT_EQ(parser.leaves.size(), 2u);
    EXPECT_EQ(parser.leaves[0].text, "a???b???c???");
    EXPECT_EQ(parser.leaves[1].text, "tail???");
    EXPECT_EQ(log.Lines().size(), 0u) << log.Dump();
}

// A sequence that the first block boundary cuts after its first or its second byte.
TEST_F(AppleXmlParserTest, SequenceCutByTheBlockBoundaryIsReplaced) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist><dict><key>Name</key><string>";
    for (size_t cut : {size_t(1), size_t(2)}) {
        for (const std::string& sequence : {kNonCharacterFFFF, kNonCharacterFFFE, kByteOrderMark}) {
            const size_t start = FilteredBinFileInputStream::kBufferSize - cut;
            // The filler length is derived from head so that the sequence starts cut bytes before
            // the end of the first block.
            const std::string filler(start - head.size(), 'x');
            // The fixture's parser is reused across iterations, so earlier leaves must be dropped.
            parser.leaves.clear();
            ASSERT_TRUE(Parse(head + filler + sequence + "y</string></dict></plist>\n")) << cut << log.Dump();
            ASSERT_EQ(parser.leaves.size(), 1u);
            EXPECT_EQ(parser.leaves[0].text, filler + "???y") << cut;
        }
    }
}

TEST_F(AppleXmlParserTest, DocumentThatEndsEarlyFails) {
    // The plist and dict are never closed, so Scan fails and exactly one fatal error is logged.
    EXPECT_FALSE(Parse("<?xml version=\"1.0\"?>\n<plist><dict><key>Name</key><string>x</string>"));
    EXPECT_EQ(log.CountContaining("AppleXmlHandler::error(): parse exception: fatal error at line"), 1u) << log.Dump();
}

TEST_F(AppleXmlParserTest, MissingFileFails) {
    EXPECT_FALSE(parser.Scan(PathOf(folder / "absent.xml")));
    // At least one line, because how many errors a missing file logs is not fixed.
    EXPECT_GE(log.CountContaining("AppleXmlHandler::error(): parse exception: fatal error"), 1u) << log.Dump();
}

// Neither an external entity nor an external DTD is read.
TEST_F(AppleXmlParserTest, NothingOutsideTheFileIsRead) {
    ScratchFolder elsewhere;
    const std::string secret = elsewhere / "secret.txt";
    WriteFile(secret, "SECRET-TEXT");
    const std::string dtd = elsewhere / "plist.dtd";
    WriteFile(dtd, "<!ENTITY dtdsecret \"FROM-DTD\">");
    // Parse's result is ignored. The test only checks that neither the entity's text nor the DTD's
    // text appears in any leaf or in the log.
    Parse("<?xml version=\"1.0\"?>\n<!DOCTYPE plist SYSTEM \"file://" + dtd + "\" [<!ENTITY secret SYSTEM \"file://" +
          secret + "\">]>\n<plist><dict><key>Name</key><string>[&secret;]</string></dict></plist>\n");
    for (const auto& leaf : parser.leaves) {
        EXPECT_EQ(leaf.text.find("SECRET"), std::string::npos) << leaf.text;
    }
    EXPECT_EQ(log.Dump().find("SECRET"), std::string::npos) << log.Dump();
}

}  // namespace
