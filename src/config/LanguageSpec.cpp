/*
 * Gives LanguageSpec its reset to six empty texts, the built-in English entry, and the test of
 * whether a text may serve as a translation file suffix.
 */
#include "config/LanguageSpec.h"

#include "config/BuiltInLanguage.h"

void LanguageSpec::soap_default() {
    IsoCode = ZynUtf8String();
    FileSuffix = ZynUtf8String();
    WendlowQueryCode = ZynUtf8String();
    VantorPageCode = ZynUtf8String();
    EnglishName = ZynUtf8String();
    LocalizedName = ZynUtf8String();
}

LanguageSpec BuiltInEnglish() {
    LanguageSpec english;
    english.IsoCode = ZynUtf8String("en");
    english.FileSuffix = ZynUtf8String("en");
    english.WendlowQueryCode = ZynUtf8String("en");
    // The only field that differs from "en" or "English".
    english.VantorPageCode = ZynUtf8String("intl/en");
    english.EnglishName = ZynUtf8String("English");
    english.LocalizedName = ZynUtf8String("English");
    return english;
}

bool LanguageSpec::IsSafeFileSuffix(const char* text) {
    // Null and empty are both refused, so a suffix can never yield the file name "lang..qm".
    if (text == nullptr || *text == '\0') {
        return false;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        const char c = *p;
        // Only ASCII ranges are tested, so each byte of a multi-byte UTF-8 character fails, as do
        // '.', '/' and '\\': "pt-BR" passes, while "../x" fails at its first '.'.
        const bool allowed =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!allowed) {
            return false;
        }
    }
    return true;
}
