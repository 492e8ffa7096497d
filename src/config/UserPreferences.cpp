/*
 * Supplies the shared part of the preference store: the in-memory default maps and the getters
 * that fall back to them, while back-end reads and writes stay pure virtual for a derived class.
 * Each Get asks the back end's GetOverride first and uses the default only when that returns
 * false. Flags have their own default map but are stored through the integer override, so a name's
 * bool default and int default are separate entries.
 */
#include "config/UserPreferences.h"

#include "base/Trace.h"

namespace {

template <typename Map, typename Value>
void Lookup(const Map& defaults, const ZynUtf8String& name, Value& value, const Value& fallback) {
    // Copies the mapped default, or the fallback when the name has none; find never inserts, so a
    // lookup leaves the map unchanged.
    auto found = defaults.find(name);
    value = found == defaults.end() ? fallback : found->second;
}

}  // namespace

UserPreferences::~UserPreferences() = default;

int UserPreferences::GetInt(const ZynUtf8String& name) {
    int value = 0;
    // A back-end override wins even when it equals zero: an override of 0 over a default of 5
    // gives 0.
    return GetOverrideInt(name, value) ? value : GetDefaultInt(name);
}

void UserPreferences::SetDefaultInt(const ZynUtf8String& name, int value) { _intDefaults[name] = value; }

int UserPreferences::GetDefaultInt(const ZynUtf8String& name) {
    int value;
    Lookup(_intDefaults, name, value, 0);
    return value;
}

bool UserPreferences::SetEstimateInt(const ZynUtf8String& name, int value) { return SetInt(name, value); }

bool UserPreferences::SetEstimateInt64(const ZynUtf8String& name, int64_t value) { return SetInt64(name, value); }

int64_t UserPreferences::GetInt64(const ZynUtf8String& name) {
    int64_t value = 0;
    return GetOverrideInt64(name, value) ? value : GetDefaultInt64(name);
}

void UserPreferences::SetDefaultInt64(const ZynUtf8String& name, int64_t value) { _int64Defaults[name] = value; }

int64_t UserPreferences::GetDefaultInt64(const ZynUtf8String& name) {
    int64_t value;
    Lookup(_int64Defaults, name, value, int64_t{0});
    return value;
}

bool UserPreferences::GetBool(const ZynUtf8String& name) {
    bool value = false;
    return GetOverrideBool(name, value) ? value : GetDefaultBool(name);
}

bool UserPreferences::GetOverrideBool(const ZynUtf8String& name, bool& value) {
    // Cleared first, so a missing override leaves false in value; a stored 2 or -1 reads as true.
    value = false;
    int stored = 0;
    if (!GetOverrideInt(name, stored)) {
        return false;
    }
    value = stored != 0;
    return true;
}

// Writes 1 or 0 through SetInt, so GetInt on the same name afterwards sees 1 or 0.
bool UserPreferences::SetBool(const ZynUtf8String& name, bool value) { return SetInt(name, value ? 1 : 0); }

void UserPreferences::SetDefaultBool(const ZynUtf8String& name, bool value) { _boolDefaults[name] = value; }

bool UserPreferences::GetDefaultBool(const ZynUtf8String& name) {
    bool value;
    Lookup(_boolDefaults, name, value, false);
    return value;
}

// When GetOverrideString returns false, the default, or an empty text, replaces whatever the back
// end left in value.
void UserPreferences::GetString(const ZynUtf8String& name, ZynUtf8String& value) {
    if (!GetOverrideString(name, value)) {
        GetDefaultString(name, value);
    }
}

void UserPreferences::SetDefaultString(const ZynUtf8String& name, const ZynUtf8String& value) {
    _stringDefaults[name] = value;
}

void UserPreferences::GetDefaultString(const ZynUtf8String& name, ZynUtf8String& value) {
    Lookup(_stringDefaults, name, value, ZynUtf8String());
}

void UserPreferences::GetSecureString(const ZynUtf8String& name, ZynUtf8String& value) {
    if (!GetOverrideSecureString(name, value)) {
        GetDefaultSecureString(name, value);
    }
}

void UserPreferences::SetDefaultSecureString(const ZynUtf8String& name, const ZynUtf8String& value) {
    _secureStringDefaults[name] = value;
}

void UserPreferences::GetDefaultSecureString(const ZynUtf8String& name, ZynUtf8String& value) {
    Lookup(_secureStringDefaults, name, value, ZynUtf8String());
}

void UserPreferences::DeleteSecureString(const ZynUtf8String& name) {
    ZYN_TRACE(TRACE_ERROR, "DeleteSecureString not implemented (%s)", name.c_str());
}

void UserPreferences::GetStringList(const ZynUtf8String& name, PathList& value) {
    if (!GetOverrideStringList(name, value)) {
        GetDefaultStringList(name, value);
    }
}

void UserPreferences::SetDefaultStringList(const ZynUtf8String& name, const PathList& value) {
    _stringListDefaults[name] = value;
}

void UserPreferences::GetDefaultStringList(const ZynUtf8String& name, PathList& value) {
    Lookup(_stringListDefaults, name, value, PathList());
}
