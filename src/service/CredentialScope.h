// Which URLs may carry the account's credentials (the SID cookie, the Auth header). Only an https
// URL whose origin (scheme, host, port) is that of a configured service URL does; every other URL,
// also one that a server handed back, is requested without them.
#pragma once

#include <string>
#include <vector>

class ServerConfigClass;

namespace CredentialScope {

// The origin of a URL as "scheme://host:port" (scheme and host in lower case, the port always
// written), or the empty text when the URL does not parse.
std::string OriginOf(const std::string& url);

// The origins of the configured service URLs: the thirteen endpoints and the sign-in URL.
std::vector<std::string> ServiceOrigins(const ServerConfigClass& config);

// True when the URL is https and its origin is one of the service origins of the configuration in
// force (TheConfig). False without a configuration.
bool MayCarryCredentials(const std::string& url);
// The same against a given configuration.
bool MayCarryCredentials(const std::string& url, const ServerConfigClass& config);

// MayCarryCredentials, logging a warning that names the URL's host when the answer is no. what
// names the credential for the log line.
bool CheckCredentialScope(const std::string& url, const char* what);

}  // namespace CredentialScope
