// The interface language that serves when config.xml lists none.
#pragma once

#include "config/LanguageSpec.h"

// English: "en", "en", "en", "intl/en", "English", "English" (IsoCode, FileSuffix,
// WendlowQueryCode, VantorPageCode, EnglishName, LocalizedName).
LanguageSpec BuiltInEnglish();
