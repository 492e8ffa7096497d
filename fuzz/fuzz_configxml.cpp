// config.xml on arbitrary bytes: loaded and merged over the built-in defaults as at start-up (with
// an override key that the seeds carry, so the server values are merged too), and every document
// that reads must write back to a file that reads to the same values.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "config/ConfigXml.h"
#include "config/ConfigXmlReader.h"
#include "config/ConfigXmlWriter.h"

namespace {

// SHA-1 of "fuzz-override-key", the Key of the seeds.
constexpr std::string_view kKeyDigest = "f5f5b8a54126ed0e8b2a3acccad149822d08eea4";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ZynFilePath path = fuzzsupport::PathOf(fuzzsupport::WriteInput("config.xml", data, size));
    ConfigXml inForce;
    const int loaded = inForce.Load(path, kKeyDigest);
    if (loaded != 1 && loaded != -2) {
        fuzzsupport::Fail("config.xml written a moment ago could not be opened");
    }

    ConfigXml read;
    if (!ConfigXmlReader::Read(std::string_view(reinterpret_cast<const char*>(data), size), read)) {
        return 0;
    }
    // What was read must write a file that reads back. A deployment value equal to its default
    // is left out of a written file, and a raw read of a ServerConfig without it leaves it unset
    // (the program reads through Load, which merges over the defaults), so the text is stable
    // from the second writing on: written, read and written again, it must not change.
    std::string error;
    ConfigXml once;
    if (!ConfigXmlReader::Read(ConfigXmlWriter::Write(read), once, &error)) {
        fuzzsupport::Fail(("a written config.xml does not read back: " + error).c_str());
    }
    const std::string written = ConfigXmlWriter::Write(once);
    ConfigXml again;
    if (!ConfigXmlReader::Read(written, again, &error)) {
        fuzzsupport::Fail(("a written config.xml does not read back: " + error).c_str());
    }
    if (ConfigXmlWriter::Write(again) != written) {
        fuzzsupport::Fail("a written config.xml reads back to other values");
    }
    // The values in force are written with -w the same way.
    const std::string inForceText = ConfigXmlWriter::Write(inForce);
    ConfigXml inForceAgain;
    if (!ConfigXmlReader::Read(inForceText, inForceAgain, &error)) {
        fuzzsupport::Fail(("the values in force do not write a readable config.xml: " + error).c_str());
    }
    return 0;
}
