// One interface language as config.xml declares it.
#pragma once

#include "base/ZynString.h"

class LanguageSpec {
public:
    // Type code of the class in the XML binding.
    static constexpr int kSoapType = 7;

    LanguageSpec() = default;
    LanguageSpec(const LanguageSpec&) = default;
    LanguageSpec& operator=(const LanguageSpec&) = default;
    virtual ~LanguageSpec() = default;

    virtual int soap_type() const { return kSoapType; }
    // Back to the unset state: six empty texts.
    virtual void soap_default();

    // The language code, matched against the LanguageISOCode preference.
    ZynUtf8String IsoCode;
    // The %1 of the translation file name "lang.%1.qm"; only letters, digits, '_' and '-'.
    ZynUtf8String FileSuffix;
    // The %1 of a localised web-query URL template.
    ZynUtf8String WendlowQueryCode;
    // The %1 of a localised web-page URL template ("intl/en" for the built-in English).
    ZynUtf8String VantorPageCode;
    // The language's name in English.
    ZynUtf8String EnglishName;
    // The language's name in itself.
    ZynUtf8String LocalizedName;

    // True when the text may serve as a file suffix: not empty, and only ASCII letters, digits,
    // '_' and '-'.
    static bool IsSafeFileSuffix(const char* text);
};
