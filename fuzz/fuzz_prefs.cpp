// The preference file on arbitrary bytes: every kind of typed value read through the preference
// store, as the configuration reads its preferences at start-up, then values written and read back
// through the same file.
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "config/UserPreferencesRegistry.h"
#include "platform/PreferenceFile.h"
#include "platform/SecretProtector.h"

namespace {

// The names that the seeds use, one per kind of value and a few that the seeds give other kinds.
const char* const kNames[] = {"Int", "Int64", "Bool", "Text", "Secret", "List", "Missing"};

std::shared_ptr<SecretProtector> Protector() {
    static auto protector = std::make_shared<SecretProtector>(fuzzsupport::Scratch() + "/secret.key");
    return protector;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::EmptyFolder("prefs");
    const std::string path = fuzzsupport::WriteInput("prefs/preferences.json", data, size);
    auto file = std::make_shared<PreferenceFile>(path);
    UserPreferencesRegistry prefs(file, Protector());

    for (const char* name : kNames) {
        const ZynUtf8String key(name);
        int number = 0;
        int64_t wide = 0;
        bool flag = false;
        ZynUtf8String text;
        UserPreferences::PathList list;
        (void)prefs.GetOverrideInt(key, number);
        (void)prefs.GetOverrideInt64(key, wide);
        (void)prefs.GetOverrideBool(key, flag);
        (void)prefs.GetOverrideString(key, text);
        (void)prefs.GetOverrideSecureString(key, text);
        (void)prefs.GetOverrideStringList(key, list);
    }

    // A write keeps whatever else the file holds readable and reads back as written.
    const ZynUtf8String written("Grüße \"quoted\" \\ back");
    if (!prefs.SetString(ZynUtf8String("Written"), written)) {
        return 0;  // the scratch space refused the write; nothing to compare
    }
    ZynUtf8String readBack;
    if (!prefs.GetOverrideString(ZynUtf8String("Written"), readBack) || readBack.str() != written.str()) {
        fuzzsupport::Fail("a value written to the preference file does not read back");
    }
    UserPreferences::PathList folders{ZynFilePath(u"/music/a"), ZynFilePath(u"/music/b")};
    if (prefs.SetStringList(ZynUtf8String("Folders"), folders)) {
        UserPreferences::PathList folderBack;
        if (!prefs.GetOverrideStringList(ZynUtf8String("Folders"), folderBack) || folderBack.size() != 2) {
            fuzzsupport::Fail("a list written to the preference file does not read back");
        }
    }
    return 0;
}
