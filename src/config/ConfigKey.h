// The override key of config.xml: a file's server values apply only when the SHA-1 digest of its
// Key text equals the digest this build was configured with.
#pragma once

#include <string>
#include <string_view>

// The expected digest, 40 lower-case hexadecimal digits, set when the program is built; empty when
// the build accepts no key at all.
std::string_view BuiltInConfigKeyDigest();

// SHA-1 of the bytes as 40 lower-case hexadecimal digits, most significant digit first; empty when
// the digest cannot be computed.
std::string Sha1Hex(std::string_view bytes);

// True when the key is not empty, the expected digest is a well-formed digest and the key's
// digest equals it.
bool ConfigKeyAccepted(std::string_view key, std::string_view expectedDigest);
