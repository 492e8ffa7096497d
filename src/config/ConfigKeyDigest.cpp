// The built-in digest, alone in its file: a program built for tests against the fake service
// compiles its own copy of this file with the digest of the fake's test key.
#include "config/ConfigKey.h"

#ifndef TUNEPOST_CONFIG_KEY_SHA1
#define TUNEPOST_CONFIG_KEY_SHA1 ""
#endif

std::string_view BuiltInConfigKeyDigest() { return TUNEPOST_CONFIG_KEY_SHA1; }
