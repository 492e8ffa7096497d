#include "config/LanguageSpec.h"

void LanguageSpec::soap_default()
{
    IsoCode = ZynUtf8String();
    FileSuffix = ZynUtf8String();
    WendlowQueryCode = ZynUtf8String();
    VantorPageCode = ZynUtf8String();
    EnglishName = ZynUtf8String();
    LocalizedName = ZynUtf8String();
}

bool LanguageSpec::IsSafeFileSuffix(const char* text)
{
    if (text == nullptr || *text == '\0') {
        return false;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        const char c = *p;
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '_' || c == '-';
        if (!allowed) {
            return false;
        }
    }
    return true;
}
