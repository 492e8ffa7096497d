// The contents of config.xml: the interface languages, the service endpoints and the engine's
// tuning values. One ConfigXml lives in the configuration object; it starts with the built-in
// defaults, is merged once with the file at start-up and is read-only afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/ZynString.h"
#include "config/LanguageSpec.h"

// The "UiConfig" element: the interface languages, in file order.
class UserInterfaceConfigClass {
public:
    static constexpr int kSoapType = 9;
    // Type code of the language list.
    static constexpr int kLanguageListSoapType = 10;

    std::vector<LanguageSpec> Language;
};

// The "ServerConfig" element: 32 values, each written as an element of the same name.
class ServerConfigClass {
public:
    static constexpr int kSoapType = 11;
    // The unset value of the four day/threshold/delta counts; 0 is the unset value of the others.
    static constexpr uint32_t kUnsetLarge = 4294967295u;

    // The built-in defaults.
    ServerConfigClass();

    // Every field to its built-in default.
    void SetBuiltInDefaults();
    // Every field to its unset value (the state before a file's values are read in).
    void SetUnset();

    uint32_t MaxScanDelta;
    uint32_t MaxTestClients;
    uint32_t DatabaseResetIntervalInDays;
    uint32_t DatabaseMaintenanceIntervalInDays;
    uint32_t DatabaseMaintenanceDeletionThreshold;
    ZynUtf8String MusicUploadUrl;
    ZynUtf8String MetadataUploadUrl;
    ZynUtf8String PlaylistUploadUrl;
    ZynUtf8String PlaylistEntryUploadUrl;
    ZynUtf8String SampleUploadUrl;
    uint32_t SampleUploadBatchSize;
    ZynUtf8String GetJobsUrl;
    ZynUtf8String AuthorizationUrl;
    ZynUtf8String ClientLoginService;
    ZynUtf8String MusicDownloadExportIdsUrl;
    ZynUtf8String MusicDownloadExportUrl;
    ZynUtf8String ClientStateUrl;
    ZynUtf8String UploadStateUrl;
    ZynUtf8String DeleteUploadRequestedUrl;
    uint32_t ExponentialRetryStartSeconds;
    uint32_t ExponentialRetryMaxSeconds;
    uint32_t UploadExponentialRetryStartSeconds;
    uint32_t MusicUploadThreads;
    uint32_t SampleUploadThreads;
    uint32_t MusicDownloadThreads;
    ZynUtf8String MusicWebappUrl;
    uint32_t MaxUploadBandwidthKbps;
    uint32_t MaxDownloadBandwidthKbps;
    uint32_t TickleIncrement;
    uint32_t TickleMaxInterval;
    // The override key: only checked by the merge, never taken into the values in force.
    ZynUtf8String Key;
    bool DebugCurl;

    // Deployment values written after the 32 (see DeploymentConfigFields).
    ZynUtf8String ClientLoginUrl;       // the account service's sign-in endpoint (https)
    ZynUtf8String ConnectivityTestUrl;  // a public page fetched over plain HTTP
    ZynUtf8String SidCookieDomain;      // the domain text of the SID cookie, with its leading dot
    ZynUtf8String PublicWebHost;        // the host whose route gives the hardware address
    ZynUtf8String TrustedCaFile;        // PEM certificates trusted besides the system's; empty: none
};

// One ServerConfig element: its name, the member it fills, its built-in default and unset value.
struct ServerConfigField {
    using Member =
        std::variant<uint32_t ServerConfigClass::*, ZynUtf8String ServerConfigClass::*, bool ServerConfigClass::*>;
    const char* name;
    Member member;
    uint32_t numberDefault;   // numbers and the flag
    const char* textDefault;  // texts
    uint32_t numberUnset;     // numbers; texts are unset when empty, the flag when false
};

// The 32 ServerConfig elements in their written order.
const std::vector<ServerConfigField>& ServerConfigFields();

// The optional deployment elements that follow the 32 (all texts). They are read and merged like
// the others, under the same Key check, and written only when they differ from their built-in
// default, so a file written with the defaults keeps its bytes.
const std::vector<ServerConfigField>& DeploymentConfigFields();

class ConfigXml {
public:
    static constexpr int kSoapType = 16;

    // The built-in defaults: no languages and the built-in server values.
    ConfigXml();
    ConfigXml(const ConfigXml&) = default;
    ConfigXml& operator=(const ConfigXml&) = default;
    virtual ~ConfigXml() = default;

    virtual int soap_type() const { return kSoapType; }
    // Back to the unset state: no languages and every server value unset.
    virtual void soap_default();

    // Reads the file and merges it into this object. 1: read and merged; 0: the file could not
    // be opened; -2: the file is not a readable ConfigXml document. On 0 and -2 nothing changes.
    int Load(const ZynFilePath& path);
    // The same, checking the file's Key against the given digest instead of the build's.
    int Load(const ZynFilePath& path, std::string_view expectedKeyDigest);

    // Writes this object as a complete config.xml, replacing any file of that name. False when
    // the file cannot be opened, written or closed.
    bool Save(const ZynFilePath& path) const;

    // Takes a loaded document into this object: its languages when it has any, and its set server
    // values (Key excepted) only when its Key passes the check against the build's digest.
    void MergeOverrides(const ConfigXml& loaded);
    // The same against the given digest (40 lower-case hexadecimal digits).
    void MergeOverrides(const ConfigXml& loaded, std::string_view expectedKeyDigest);

    UserInterfaceConfigClass UiConfig;
    ServerConfigClass ServerConfig;
};
