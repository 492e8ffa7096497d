/*
 * Implements the preference back end over a PreferenceStore, keeping every value as UTF-16 text
 * under one subkey. Integers are written as decimal text and parsed back with saturation. Secure
 * strings are stored as lowercase hex of the SecretProtector's output, and path lists as
 * zero-separated multi-text. Every store call goes through privateGetString, privateSetString,
 * DeleteSecureString or Flush, each holding _mutex, so calls from several threads are serialised.
 * Estimates are written with SetDeferred and reach the file on Flush or through the file's
 * background writer.
 */
#include "config/UserPreferencesRegistry.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "base/ConvertUTF.h"
#include "base/HexDigits.h"
#include "base/Trace.h"
#include "platform/PreferenceFile.h"

namespace {

// The one key that every name is stored under; CheckSubkey ends the process if it is empty.
const char kSubkey[] = "SOFTWARE\\Vantor\\Tunepost";

// Decimal text as the C library's atoll reads it (leading blanks, a sign, digits, anything after
// ignored; no digits give 0), saturated at the type's limits instead of wrapping.
int64_t ParseInt64(const ZynUtf8String& text) {
    // strtoll stops at the first non-digit and clamps to LLONG_MIN or LLONG_MAX on overflow, so
    // "12abc" gives 12 and "abc" gives 0.
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int64_t>(value);
}

int ParseInt(const ZynUtf8String& text) {
    int64_t value = ParseInt64(text);
    // Narrowing for 32-bit reads: "99999999999" parses to 99999999999 and becomes INT_MAX, and
    // "-99999999999" becomes INT_MIN.
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

ZynUtf16String Utf16Of(const char* ascii) { return ZynUtf16String(ZynUtf8String(ascii)); }

std::u16string NameUnits(const ZynUtf8String& name) { return ZynUtf16String(name).str(); }

// The user's preference file, whose counts held back reach the file by themselves after the
// longest wait, also while the program writes nothing else.
std::shared_ptr<PreferenceFile> UsersPreferenceFile() {
    auto file = std::make_shared<PreferenceFile>(PreferenceFile::DefaultPath());
    file->WriteHeldValuesInBackground();
    return file;
}

}  // namespace

// The default instance uses the user's preference file and a protector keyed at its default path.
// The second constructor takes any store and protector, so both can be replaced.
UserPreferencesRegistry::UserPreferencesRegistry()
    : UserPreferencesRegistry(UsersPreferenceFile(),
                              std::make_shared<SecretProtector>(SecretProtector::DefaultKeyPath())) {}

UserPreferencesRegistry::UserPreferencesRegistry(std::shared_ptr<PreferenceStore> store,
                                                 std::shared_ptr<const SecretProtector> protector)
    : _subkey(kSubkey), _store(std::move(store)), _protector(std::move(protector)) {}

UserPreferencesRegistry::~UserPreferencesRegistry() = default;

void UserPreferencesRegistry::CheckSubkey() {
    if (_subkey.empty()) {
        ZYN_TRACE(TRACE_ERROR, "FATAL ERROR. Subkey not set!");
        // Exits with status -1 instead of reading or writing under an empty key. The get, set and
        // delete paths call this first, while holding the lock.
        std::exit(-1);
    }
}

bool UserPreferencesRegistry::privateGetString(const ZynUtf8String& name, ZynUtf16String& value, size_t* count) {
    std::lock_guard<std::mutex> lock(_mutex);
    CheckSubkey();
    PreferenceValue stored;
    // Only Ok goes on. A missing key, a missing value and a failed query all return false, so the
    // caller falls back to its default.
    PreferenceResult result = _store->Query(_subkey, NameUnits(name), stored);
    switch (result.status) {
        case PreferenceStatus::Ok:
            break;
        case PreferenceStatus::KeyUnavailable:
            ZYN_TRACE(TRACE_WARNING, "RegOpenKeyEx failed with error %ld for key %s", static_cast<long>(result.error),
                      _subkey.c_str());
            return false;
        case PreferenceStatus::ValueMissing:
            return false;
        case PreferenceStatus::Failed:
            ZYN_TRACE(TRACE_ERROR, "RegQueryValueExW failed with error %ld for query <%s>",
                      static_cast<long>(result.error), name.c_str());
            return false;
    }
    const std::u16string& data = stored.data;
    if (data.empty()) {
        return false;
    }
    // A value of one or two zero units is an empty text with a count of 0; privateSetString writes
    // an empty value exactly this way.
    if (data.size() <= 2 && data[0] == u'\0') {
        value.clear();
        if (count != nullptr) {
            *count = 0;
        }
        return true;
    }
    // The last unit is the terminator.
    value = ZynUtf16String(data.data(), data.size() - 1);
    // The count is the number of units kept: for a list stored as the units a,0,b,0,0 (5 units) it
    // is 4.
    if (count != nullptr) {
        *count = data.size() - 1;
    }
    return true;
}

bool UserPreferencesRegistry::privateSetString(const ZynUtf8String& name, const ZynUtf16String& value, size_t count,
                                               bool isMultiString, bool deferred) {
    TRACE_ASSERT(!isMultiString || (isMultiString && count));
    std::lock_guard<std::mutex> lock(_mutex);
    CheckSubkey();
    PreferenceValue stored;
    stored.type = isMultiString ? PreferenceValueType::MultiText : PreferenceValueType::Text;
    if (value.isEmpty()) {
        stored.data.assign(2, u'\0');
    } else {
        size_t units = count;
        // A count of 0 means a single text: its length up to the first zero plus the terminator,
        // so "42" is stored as 3 units.
        if (units == 0) {
            units = std::char_traits<char16_t>::length(value.units()) + 1;
        }
        // The buffer always ends in a zero unit, which a count may take in.
        stored.data.assign(value.units(), std::min(units, value.unitCount() + 1));
    }
    // Only the SetEstimate paths pass deferred as true; every other write goes to Set.
    PreferenceResult result = deferred ? _store->SetDeferred(_subkey, NameUnits(name), stored)
                                       : _store->Set(_subkey, NameUnits(name), stored);
    switch (result.status) {
        case PreferenceStatus::Ok:
            return true;
        case PreferenceStatus::KeyUnavailable:
            ZYN_TRACE(TRACE_ERROR, "RegCreateKeyEx failed with error %ld for key %s", static_cast<long>(result.error),
                      _subkey.c_str());
            return false;
        default:
            ZYN_TRACE(TRACE_ERROR, "RegSetValueExW failed with error %ld for string <%s>",
                      static_cast<long>(result.error), name.c_str());
            return false;
    }
}

bool UserPreferencesRegistry::GetOverrideInt(const ZynUtf8String& name, int& value) {
    ZynUtf16String text;
    if (!privateGetString(name, text, nullptr)) {
        return false;
    }
    // Any stored text counts as an override: a non-numeric text reads as 0 and still returns true.
    value = ParseInt(ZynUtf8String(text));
    return true;
}

bool UserPreferencesRegistry::SetInt(const ZynUtf8String& name, int value) { return privateSetInt(name, value, false); }

bool UserPreferencesRegistry::SetEstimateInt(const ZynUtf8String& name, int value) {
    return privateSetInt(name, value, true);
}

bool UserPreferencesRegistry::privateSetInt(const ZynUtf8String& name, int value, bool deferred) {
    // 16 bytes hold the longest int text, "-2147483648" (11 characters), with its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return privateSetString(name, Utf16Of(text), 0, false, deferred);
}

bool UserPreferencesRegistry::GetOverrideInt64(const ZynUtf8String& name, int64_t& value) {
    ZynUtf16String text;
    if (!privateGetString(name, text, nullptr)) {
        return false;
    }
    value = ParseInt64(ZynUtf8String(text));
    return true;
}

bool UserPreferencesRegistry::SetInt64(const ZynUtf8String& name, int64_t value) {
    return privateSetInt64(name, value, false);
}

bool UserPreferencesRegistry::SetEstimateInt64(const ZynUtf8String& name, int64_t value) {
    return privateSetInt64(name, value, true);
}

bool UserPreferencesRegistry::privateSetInt64(const ZynUtf8String& name, int64_t value, bool deferred) {
    // 24 bytes hold the longest int64 text, 20 characters with the sign, plus the terminator.
    char text[24];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return privateSetString(name, Utf16Of(text), 0, false, deferred);
}

bool UserPreferencesRegistry::GetOverrideString(const ZynUtf8String& name, ZynUtf8String& value) {
    ZynUtf16String text;
    if (!privateGetString(name, text, nullptr)) {
        return false;
    }
    value = ZynUtf8String(text);
    return true;
}

bool UserPreferencesRegistry::SetString(const ZynUtf8String& name, const ZynUtf8String& value) {
    return privateSetString(name, ZynUtf16String(value), 0, false);
}

bool UserPreferencesRegistry::SetSecureString(const ZynUtf8String& name, const ZynUtf8String& value) {
    // An empty secret is stored as a plain empty text and never passes through the protector;
    // reading it back gives an empty value and true.
    if (value.isEmpty()) {
        return SetString(name, ZynUtf8String());
    }
    // The text is protected with its terminating zero byte.
    std::vector<unsigned char> blob;
    int error = 0;
    if (!_protector->Protect(reinterpret_cast<const unsigned char*>(value.data()), value.length() + 1, blob, error)) {
        ZYN_TRACE(TRACE_ERROR, "Error encrypting password. Error %d", error);
        return false;
    }
    if (blob.empty()) {
        TRACE_ASSERT_FAILED("DataOut.cbData");
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(blob.size() * 2);
    // Two lowercase hex digits per byte, high nibble first: the byte 0x3A becomes "3a", so the
    // stored text is twice the blob's length.
    for (unsigned char byte : blob) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return SetString(name, ZynUtf8String(hex));
}

bool UserPreferencesRegistry::GetOverrideSecureString(const ZynUtf8String& name, ZynUtf8String& value) {
    ZynUtf16String stored;
    if (!privateGetString(name, stored, nullptr)) {
        ZYN_TRACE(TRACE_INFO, "Encrypted string not set in registry");
        value.clear();
        return false;
    }
    // The text up to its first zero unit.
    std::u16string text(stored.units());
    if (text.empty()) {
        ZYN_TRACE(TRACE_INFO, "Encrypted string empty in registry");
        value.clear();
        return true;
    }
    ZynUtf8String storedText(stored);
    // Hex text must have an even length; an odd one cannot be split into bytes and is refused as
    // corrupted.
    if (text.size() % 2 != 0) {
        ZYN_TRACE(TRACE_ERROR, "Encrypted string is corrupted (%s)", storedText.c_str());
        value.clear();
        return false;
    }
    std::vector<unsigned char> blob(text.size() / 2);
    int error = 0;
    for (size_t i = 0; i < blob.size(); ++i) {
        int high = HexDigitValue(text[2 * i]);
        int low = HexDigitValue(text[2 * i + 1]);
        // A character that is not a hex digit sets EINVAL and skips Unprotect, and the log below
        // reports that code.
        if (high < 0 || low < 0) {
            error = EINVAL;
            break;
        }
        blob[i] = static_cast<unsigned char>((high << 4) | low);
    }
    std::vector<unsigned char> clear;
    if (error != 0 || !_protector->Unprotect(blob.data(), blob.size(), clear, error)) {
        ZYN_TRACE(TRACE_ERROR, "Error decrypting %s. Error %d", storedText.c_str(), error);
        value.clear();
        return false;
    }
    if (clear.empty()) {
        TRACE_ASSERT_FAILED("DataOut.cbData");
    }
    // The text up to its terminating zero byte. Only checked text reaches the string family, which
    // would log the text of an invalid one.
    size_t size = 0;
    while (size < clear.size() && clear[size] != 0) {
        ++size;
    }
    const char* bytes = reinterpret_cast<const char*>(clear.data());
    bool legal = isStringLegalUTF8(bytes, static_cast<int>(size));
    if (legal) {
        value = ZynUtf8String(bytes, static_cast<int>(size));
    }
    // The decrypted bytes are wiped on both outcomes, after value has taken its copy or been left
    // unset.
    OPENSSL_cleanse(clear.data(), clear.size());
    if (!legal) {
        ZYN_TRACE(TRACE_ERROR, "Error decrypting %s. Error %d", storedText.c_str(), EILSEQ);
        value.clear();
        return false;
    }
    return true;
}

void UserPreferencesRegistry::DeleteSecureString(const ZynUtf8String& name) {
    std::lock_guard<std::mutex> lock(_mutex);
    CheckSubkey();
    // A failed delete shows only in the log; the caller gets no result.
    PreferenceResult result = _store->Delete(_subkey, NameUnits(name));
    if (result.status == PreferenceStatus::KeyUnavailable) {
        ZYN_TRACE(TRACE_ERROR, "RegCreateKeyEx failed with error %ld for key %s", static_cast<long>(result.error),
                  _subkey.c_str());
    } else if (!result.ok()) {
        ZYN_TRACE(TRACE_ERROR, "RegDeleteValue failed with error %ld for string <%s>", static_cast<long>(result.error),
                  name.c_str());
    }
}

bool UserPreferencesRegistry::GetOverrideStringList(const ZynUtf8String& name, PathList& value) {
    value.clear();
    ZynUtf16String stored;
    size_t count = 0;
    // A list holding nothing but its terminator (and a missing value) leaves the default in force.
    if (!privateGetString(name, stored, &count) || count == 0) {
        return false;
    }
    // Every text up to the count is an element, empty ones included; a value without its final
    // terminator ends with its last text.
    const char16_t* units = stored.units();
    size_t consumed = 0;
    // Units a,0,b,0 with count 4 give "a" (consumed 2), then "b" (consumed 4). Units a,0,0 with
    // count 3 give "a" and then an empty element.
    while (consumed < count) {
        size_t length = 0;
        while (consumed + length < count && units[consumed + length] != u'\0') {
            ++length;
        }
        value.push_back(ZynFilePath(units + consumed, length));
        consumed += length + 1;
    }
    return true;
}

bool UserPreferencesRegistry::SetStringList(const ZynUtf8String& name, const PathList& value) {
    std::u16string buffer;
    for (const ZynFilePath& path : value) {
        // Each path is copied up to its first zero unit and followed by one, and a final extra
        // zero ends the list. So the list "a", "b" becomes a,0,b,0,0 and passes a count of 5.
        buffer.append(path.units(), std::char_traits<char16_t>::length(path.units()));
        buffer += u'\0';
    }
    buffer += u'\0';
    return privateSetString(name, ZynUtf16String(buffer), buffer.size(), true);
}

void UserPreferencesRegistry::Flush() {
    // Takes the same lock as the writes, so no value is set through this object while the
    // held-back ones are written.
    std::lock_guard<std::mutex> lock(_mutex);
    PreferenceResult result = _store->Flush();
    if (!result.ok()) {
        // The values stay held back and are written once the file can take them (the store's
        // writer tries again after its wait and names a spell of failures once); a setting that
        // could not be written was named when it was set.
        ZYN_TRACE(TRACE_DEBUG,
                  "Writing the held-back preferences failed with error %ld for key %s; they stay held back",
                  static_cast<long>(result.error), _subkey.c_str());
    }
}
