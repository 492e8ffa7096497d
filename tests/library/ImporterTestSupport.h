// Support of the importer tests: the library tests' configuration over an in-memory preference
// store, installed as TheConfig for one test and taken away again afterwards.
#pragma once

#include "LibraryTestConfig.h"

namespace importertest {
using librarytest::ScopedTestConfig;
}  // namespace importertest
