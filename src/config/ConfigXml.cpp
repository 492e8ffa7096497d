/*
 * Holds the field tables behind ServerConfigClass and the load, save and merge steps of ConfigXml.
 * Each table entry pairs an element name with a member pointer, a built-in value and an unset
 * value. One std::visit pattern over the tables sets defaults, sets unset values and merges. Load
 * reads the whole file and hands the text to ConfigXmlReader::Read, which fills a separate object;
 * only when that succeeds is the object merged into this one. Save writes the text of
 * ConfigXmlWriter::Write in one go.
 */
#include "config/ConfigXml.h"

#include <cstdio>
#include <type_traits>

#include "base/Trace.h"
#include "base/ZynPort.h"
#include "config/ConfigKey.h"
#include "config/ConfigXmlReader.h"
#include "config/ConfigXmlWriter.h"

// The service hosts are deployment settings. The defaults lie under the reserved name ".invalid",
// so a build that was not given real endpoints talks to nobody.
#define TUNEPOST_RESUMABLE_UPLOAD_ORIGIN "https://upload.tunepost.invalid"
#define TUNEPOST_UPLOADER_API_ORIGIN "https://uploader.tunepost.invalid"
#define TUNEPOST_MUSIC_WEB_ORIGIN "https://music.tunepost.invalid"
#define TUNEPOST_ACCOUNTS_ORIGIN "https://accounts.tunepost.invalid"

namespace {

using S = ServerConfigClass;
// Unset value for the counts whose file value 0 must still count as set; MergeOverrides compares
// each number against its field's unset value.
constexpr uint32_t kLarge = ServerConfigClass::kUnsetLarge;

ServerConfigField Number(const char* name, uint32_t S::*member, uint32_t builtIn, uint32_t unset) {
    return ServerConfigField{name, member, builtIn, nullptr, unset};
}

// A text keeps numberDefault and numberUnset at 0; its default lives in textDefault, and an empty
// text is its unset state.
ServerConfigField Text(const char* name, ZynUtf8String S::*member, const char* builtIn) {
    return ServerConfigField{name, member, 0, builtIn, 0};
}

// The flag's default is stored as 1 or 0 in numberDefault; it has no unset number, because
// MergeOverrides treats false as unset.
ServerConfigField Flag(const char* name, bool S::*member, bool builtIn) {
    return ServerConfigField{name, member, builtIn ? 1u : 0u, nullptr, 0};
}

}  // namespace

const std::vector<ServerConfigField>& ServerConfigFields() {
    // Built on the first call and kept for the life of the process; the language initialises a
    // static local once, even when first calls overlap, and every call returns the same vector.
    static const std::vector<ServerConfigField> fields = {
        Number("MaxScanDelta", &S::MaxScanDelta, 32, kLarge),
        Number("MaxTestClients", &S::MaxTestClients, 0, 0),
        Number("DatabaseResetIntervalInDays", &S::DatabaseResetIntervalInDays, 90, kLarge),
        Number("DatabaseMaintenanceIntervalInDays", &S::DatabaseMaintenanceIntervalInDays, 14, kLarge),
        Number("DatabaseMaintenanceDeletionThreshold", &S::DatabaseMaintenanceDeletionThreshold, 1024, kLarge),
        Text("MusicUploadUrl", &S::MusicUploadUrl, TUNEPOST_RESUMABLE_UPLOAD_ORIGIN "/uploadqv/pelta"),
        Text("MetadataUploadUrl", &S::MetadataUploadUrl, TUNEPOST_UPLOADER_API_ORIGIN "/upqv/metadata"),
        Text("PlaylistUploadUrl", &S::PlaylistUploadUrl, TUNEPOST_UPLOADER_API_ORIGIN "/upqv/playlists"),
        Text("PlaylistEntryUploadUrl", &S::PlaylistEntryUploadUrl,
             TUNEPOST_UPLOADER_API_ORIGIN "/upqv/playlistentries"),
        Text("SampleUploadUrl", &S::SampleUploadUrl, TUNEPOST_UPLOADER_API_ORIGIN "/upqv/sample"),
        Number("SampleUploadBatchSize", &S::SampleUploadBatchSize, 1, 0),
        Text("GetJobsUrl", &S::GetJobsUrl, TUNEPOST_UPLOADER_API_ORIGIN "/upqv/getjobs"),
        Text("AuthorizationUrl", &S::AuthorizationUrl, TUNEPOST_UPLOADER_API_ORIGIN "/upqv/upauth"),
        Text("ClientLoginService", &S::ClientLoginService, "qv"),
        Text("MusicDownloadExportIdsUrl", &S::MusicDownloadExportIdsUrl, TUNEPOST_MUSIC_WEB_ORIGIN "/music/exportids"),
        Text("MusicDownloadExportUrl", &S::MusicDownloadExportUrl, TUNEPOST_MUSIC_WEB_ORIGIN "/music/export"),
        Text("ClientStateUrl", &S::ClientStateUrl, TUNEPOST_UPLOADER_API_ORIGIN "/upqv/clientstate"),
        Text("UploadStateUrl", &S::UploadStateUrl, TUNEPOST_UPLOADER_API_ORIGIN "/upqv/uploadstate"),
        Text("DeleteUploadRequestedUrl", &S::DeleteUploadRequestedUrl,
             TUNEPOST_UPLOADER_API_ORIGIN "/upqv/deleteuploadrequested"),
        Number("ExponentialRetryStartSeconds", &S::ExponentialRetryStartSeconds, 5, 0),
        Number("ExponentialRetryMaxSeconds", &S::ExponentialRetryMaxSeconds, 7200, 0),
        Number("UploadExponentialRetryStartSeconds", &S::UploadExponentialRetryStartSeconds, 5, 0),
        Number("MusicUploadThreads", &S::MusicUploadThreads, 2, 0),
        Number("SampleUploadThreads", &S::SampleUploadThreads, 4, 0),
        Number("MusicDownloadThreads", &S::MusicDownloadThreads, 1, 0),
        Text("MusicWebappUrl", &S::MusicWebappUrl, TUNEPOST_MUSIC_WEB_ORIGIN "/music/listen"),
        Number("MaxUploadBandwidthKbps", &S::MaxUploadBandwidthKbps, 10000, 0),
        Number("MaxDownloadBandwidthKbps", &S::MaxDownloadBandwidthKbps, 20000, 0),
        Number("TickleIncrement", &S::TickleIncrement, 30, 0),
        Number("TickleMaxInterval", &S::TickleMaxInterval, 1800, 0),
        Text("Key", &S::Key, ""),
        Flag("DebugCurl", &S::DebugCurl, false),
    };
    return fields;
}

const std::vector<ServerConfigField>& DeploymentConfigFields() {
    static const std::vector<ServerConfigField> fields = {
        Text("ClientLoginUrl", &S::ClientLoginUrl, TUNEPOST_ACCOUNTS_ORIGIN "/accounts/ClientLogin"),
        Text("ConnectivityTestUrl", &S::ConnectivityTestUrl, "http://www.tunepost.invalid/"),
        Text("SidCookieDomain", &S::SidCookieDomain, ".tunepost.invalid"),
        Text("PublicWebHost", &S::PublicWebHost, "www.tunepost.invalid"),
        Text("TrustedCaFile", &S::TrustedCaFile, ""),
    };
    return fields;
}

ServerConfigClass::ServerConfigClass() { SetBuiltInDefaults(); }

namespace {

// Gives every field of the table its built-in default, or its unset value.
void AssignTableValues(ServerConfigClass& config, bool builtInDefaults) {
    // A copy of the server table with the deployment table appended, so that one loop covers both
    // in written order.
    std::vector<ServerConfigField> all = ServerConfigFields();
    all.insert(all.end(), DeploymentConfigFields().begin(), DeploymentConfigFields().end());
    for (const ServerConfigField& field : all) {
        // The lambda is instantiated once for each member-pointer type in the variant, and if
        // constexpr picks the assignment that fits uint32_t, bool or ZynUtf8String.
        std::visit(
            [&](auto member) {
                auto& value = config.*member;
                using Value = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Value, uint32_t>) {
                    value = builtInDefaults ? field.numberDefault : field.numberUnset;
                } else if constexpr (std::is_same_v<Value, bool>) {
                    value = builtInDefaults && field.numberDefault != 0;
                } else {
                    value = builtInDefaults ? ZynUtf8String(field.textDefault) : ZynUtf8String();
                }
            },
            field.member);
    }
}

}  // namespace

void ServerConfigClass::SetBuiltInDefaults() { AssignTableValues(*this, true); }

void ServerConfigClass::SetUnset() { AssignTableValues(*this, false); }

ConfigXml::ConfigXml() = default;

// Unlike the constructor, which gives the built-in defaults, this leaves every server value unset,
// the same state ReadServerConfig starts from.
void ConfigXml::soap_default() {
    UiConfig.Language.clear();
    ServerConfig.SetUnset();
}

int ConfigXml::Load(const ZynFilePath& path) { return Load(path, BuiltInConfigKeyDigest()); }

int ConfigXml::Load(const ZynFilePath& path, std::string_view expectedKeyDigest) {
    ZYN_TRACE(TRACE_DEBUG, "Loading config.xml file from %s", ZynUtf8String(path).c_str());

    // Binary mode hands the file's bytes to the parser unchanged, line breaks included.
    FILE* file = _Port_fopen(path, ZYN_FOPEN_READ, ZYN_FILE_BINARY);
    if (file == nullptr) {
        return 0;
    }
    std::string document;
    char buffer[16384];
    size_t count;
    // Reads in 16 KiB chunks until fread returns 0, which happens both at end of file and on a
    // read error; ferror below tells the two apart.
    while ((count = fread(buffer, 1, sizeof buffer, file)) > 0) {
        document.append(buffer, count);
    }
    const bool readFailed = ferror(file) != 0;
    fclose(file);
    if (readFailed) {
        ZYN_TRACE(TRACE_DEBUG, "config.xml could not be read");
        return -2;
    }

    // The document is parsed into a separate object, so a file that cannot be read leaves this one
    // unchanged and -2 is returned.
    ConfigXml loaded;
    std::string reason;
    if (!ConfigXmlReader::Read(document, loaded, &reason)) {
        ZYN_TRACE(TRACE_DEBUG, "config.xml is not readable: %s", reason.c_str());
        return -2;
    }
    // The key check may still leave out every server value; Load returns 1 either way.
    MergeOverrides(loaded, expectedKeyDigest);
    return 1;
}

bool ConfigXml::Save(const ZynFilePath& path) const {
    const std::string text = ConfigXmlWriter::Write(*this);
    // Binary mode: the writer puts the CR LF line breaks in itself.
    FILE* file = _Port_fopen(path, ZYN_FOPEN_WRITE, ZYN_FILE_BINARY);
    if (file == nullptr) {
        return false;
    }
    // Every step runs: fflush and fclose sit left of the &&, so the file is closed even after a
    // failed write, and any failure makes the result false.
    bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    written = fflush(file) == 0 && written;
    written = fclose(file) == 0 && written;
    return written;
}

void ConfigXml::MergeOverrides(const ConfigXml& loaded) { MergeOverrides(loaded, BuiltInConfigKeyDigest()); }

void ConfigXml::MergeOverrides(const ConfigXml& loaded, std::string_view expectedKeyDigest) {
    // The languages do not depend on the key.
    if (!loaded.UiConfig.Language.empty()) {
        UiConfig.Language = loaded.UiConfig.Language;
    }

    const ZynUtf8String& key = loaded.ServerConfig.Key;
    // Key's built-in default is empty, and SetUnset also empties it. A document with no
    // ServerConfig element, or with no Key in it, therefore contributes only its languages.
    if (key.isEmpty()) {
        return;
    }
    // The key goes to ConfigKeyAccepted together with expectedKeyDigest; the warning text depends
    // on whether that digest is empty.
    if (!ConfigKeyAccepted(key.c_str(), expectedKeyDigest)) {
        // The file's service settings are left out whole: say so, or the program reaches for the
        // built-in service without a word of why the file's addresses are not used.
        ZYN_TRACE(TRACE_WARNING, "The service settings of config.xml are not used: %s",
                  expectedKeyDigest.empty() ? "this build of the program accepts no key (it was built without one)"
                                            : "its key is not the one this build of the program accepts");
        return;
    }

    // Every set value but the key itself replaces the value in force.
    const ServerConfigField::Member keyMember = &ServerConfigClass::Key;
    std::vector<ServerConfigField> all = ServerConfigFields();
    all.insert(all.end(), DeploymentConfigFields().begin(), DeploymentConfigFields().end());
    for (const ServerConfigField& field : all) {
        if (field.member == keyMember) {
            continue;
        }
        std::visit(
            [&](auto member) {
                const auto& value = loaded.ServerConfig.*member;
                using Value = std::decay_t<decltype(value)>;
                bool set;
                if constexpr (std::is_same_v<Value, uint32_t>) {
                    // A number counts as set when it differs from its field's unset value. A file
                    // MaxScanDelta of 0 replaces the built-in 32, because its unset value is
                    // kLarge. A file MaxTestClients of 0 equals its unset value of 0 and changes
                    // nothing.
                    set = value != field.numberUnset;
                } else if constexpr (std::is_same_v<Value, bool>) {
                    // A false flag looks the same as an unset one, so a file's DebugCurl takes
                    // effect only when it is true.
                    set = value;
                } else {
                    // An empty text counts as unset and keeps the value in force.
                    set = !value.isEmpty();
                }
                if (set) {
                    ServerConfig.*member = value;
                }
            },
            field.member);
    }
}
