// The preference store's back end: one value per preference under the key
// "SOFTWARE\Vantor\Tunepost" of the user's preference store (by default the user's preference
// file), secure texts protected with the user's secret key.
//
// Stored forms, each value named by the preference name:
//   int, 64-bit int   decimal text ("%d", "%lld")
//   bool              the decimal text 1 or 0
//   string            the text
//   secure string     lower-case hexadecimal text of the protected blob; an empty value as empty text
//   path list         a multi-text: each path followed by a zero unit, then one more zero unit
// Reading ignores how a value was stored: whatever it holds is read as text.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "config/UserPreferences.h"
#include "platform/PreferenceStore.h"
#include "platform/SecretProtector.h"

class UserPreferencesRegistry : public UserPreferences {
public:
    // The user's own store: the preference file and secret key in their default places. The
    // estimates held back are written by the file's own thread once they waited the longest wait
    // (PreferenceFile::WriteHeldValuesInBackground), also while nothing else is written.
    UserPreferencesRegistry();
    // A store over the given back end and protector (tests, other places).
    UserPreferencesRegistry(std::shared_ptr<PreferenceStore> store, std::shared_ptr<const SecretProtector> protector);
    ~UserPreferencesRegistry() override;

    bool GetOverrideInt(const ZynUtf8String& name, int& value) override;
    bool SetInt(const ZynUtf8String& name, int value) override;
    bool SetEstimateInt(const ZynUtf8String& name, int value) override;
    bool GetOverrideInt64(const ZynUtf8String& name, int64_t& value) override;
    bool SetInt64(const ZynUtf8String& name, int64_t value) override;
    bool SetEstimateInt64(const ZynUtf8String& name, int64_t value) override;
    bool GetOverrideString(const ZynUtf8String& name, ZynUtf8String& value) override;
    bool SetString(const ZynUtf8String& name, const ZynUtf8String& value) override;
    bool GetOverrideSecureString(const ZynUtf8String& name, ZynUtf8String& value) override;
    bool SetSecureString(const ZynUtf8String& name, const ZynUtf8String& value) override;
    void DeleteSecureString(const ZynUtf8String& name) override;
    bool GetOverrideStringList(const ZynUtf8String& name, PathList& value) override;
    bool SetStringList(const ZynUtf8String& name, const PathList& value) override;
    // Writes the estimates the store holds back; every other write reaches it at once.
    void Flush() override;

    const std::string& Subkey() const { return _subkey; }

private:
    // Reads a value as text: the output holds its units without the last one (the terminator),
    // the count their number. False when there is no value (or it is empty) or reading failed.
    bool privateGetString(const ZynUtf8String& name, ZynUtf16String& value, size_t* count);
    // Writes a value: `count` units of the value (0: up to its first zero unit and that unit); an
    // empty value as two zero units.
    // `deferred`: the store may hold the value back (PreferenceStore::SetDeferred).
    bool privateSetString(const ZynUtf8String& name, const ZynUtf16String& value, size_t count, bool isMultiString,
                          bool deferred = false);
    // Writes an integer as its decimal text.
    bool privateSetInt(const ZynUtf8String& name, int value, bool deferred);
    bool privateSetInt64(const ZynUtf8String& name, int64_t value, bool deferred);
    void CheckSubkey();

    std::mutex _mutex;  // held for the whole of each store access
    std::string _subkey;
    std::shared_ptr<PreferenceStore> _store;
    std::shared_ptr<const SecretProtector> _protector;
};
