// The typed preference store: a built-in default per name, kept in memory, and the user's own
// values ("overrides") read and written through a back end. Names are UTF-8.
//
// For each type the operations are: get (the override, else the default), get-override (the
// back end's read: true when the user has a value), set (the back end's write: true on success),
// set-default and get-default. Callers call Flush after a batch of sets.
//
// The default maps take no lock: they are filled while the configuration starts, before other
// threads use the store, and only read afterwards. The back end serialises its own accesses.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "base/ZynString.h"

class UserPreferences {
public:
    typedef std::vector<ZynFilePath> PathList;

    UserPreferences() = default;
    UserPreferences(const UserPreferences&) = delete;
    UserPreferences& operator=(const UserPreferences&) = delete;
    virtual ~UserPreferences();

    // 32-bit integers.
    virtual int GetInt(const ZynUtf8String& name);
    virtual bool GetOverrideInt(const ZynUtf8String& name, int& value) = 0;
    virtual bool SetInt(const ZynUtf8String& name, int value) = 0;
    virtual void SetDefaultInt(const ZynUtf8String& name, int value);
    virtual int GetDefaultInt(const ZynUtf8String& name);  // 0 when there is no default
    // Sets an integer the program counts again whenever it needs it (an estimate): the back end may
    // hold the change back until its next other write or Flush. This base form is SetInt.
    virtual bool SetEstimateInt(const ZynUtf8String& name, int value);

    // 64-bit integers.
    virtual int64_t GetInt64(const ZynUtf8String& name);
    virtual bool GetOverrideInt64(const ZynUtf8String& name, int64_t& value) = 0;
    virtual bool SetInt64(const ZynUtf8String& name, int64_t value) = 0;
    virtual void SetDefaultInt64(const ZynUtf8String& name, int64_t value);
    // The 64-bit form of SetEstimateInt; this base form is SetInt64.
    virtual bool SetEstimateInt64(const ZynUtf8String& name, int64_t value);
    virtual int64_t GetDefaultInt64(const ZynUtf8String& name);  // 0 when there is no default

    // Flags, kept in the integer form: 1 or 0 is written, anything but 0 reads as true.
    virtual bool GetBool(const ZynUtf8String& name);
    virtual bool GetOverrideBool(const ZynUtf8String& name, bool& value);
    virtual bool SetBool(const ZynUtf8String& name, bool value);
    virtual void SetDefaultBool(const ZynUtf8String& name, bool value);
    virtual bool GetDefaultBool(const ZynUtf8String& name);  // false when there is no default

    // UTF-8 texts.
    virtual void GetString(const ZynUtf8String& name, ZynUtf8String& value);
    virtual bool GetOverrideString(const ZynUtf8String& name, ZynUtf8String& value) = 0;
    virtual bool SetString(const ZynUtf8String& name, const ZynUtf8String& value) = 0;
    virtual void SetDefaultString(const ZynUtf8String& name, const ZynUtf8String& value);
    virtual void GetDefaultString(const ZynUtf8String& name, ZynUtf8String& value);  // empty when none

    // UTF-8 texts kept protected for the current user (passwords, tokens).
    virtual void GetSecureString(const ZynUtf8String& name, ZynUtf8String& value);
    virtual bool GetOverrideSecureString(const ZynUtf8String& name, ZynUtf8String& value) = 0;
    virtual bool SetSecureString(const ZynUtf8String& name, const ZynUtf8String& value) = 0;
    virtual void SetDefaultSecureString(const ZynUtf8String& name, const ZynUtf8String& value);
    virtual void GetDefaultSecureString(const ZynUtf8String& name, ZynUtf8String& value);  // empty when none
    // Removes the stored value; this base form only logs that it has no back end to do it.
    virtual void DeleteSecureString(const ZynUtf8String& name);

    // Lists of paths.
    virtual void GetStringList(const ZynUtf8String& name, PathList& value);
    virtual bool GetOverrideStringList(const ZynUtf8String& name, PathList& value) = 0;
    virtual bool SetStringList(const ZynUtf8String& name, const PathList& value) = 0;
    virtual void SetDefaultStringList(const ZynUtf8String& name, const PathList& value);
    virtual void GetDefaultStringList(const ZynUtf8String& name, PathList& value);  // empty when none

    // Commits buffered writes (the estimates held back), for a back end that buffers them.
    virtual void Flush() = 0;

protected:
    std::map<ZynUtf8String, int> _intDefaults;
    std::map<ZynUtf8String, int64_t> _int64Defaults;
    std::map<ZynUtf8String, bool> _boolDefaults;
    std::map<ZynUtf8String, ZynUtf8String> _stringDefaults;
    std::map<ZynUtf8String, ZynUtf8String> _secureStringDefaults;
    std::map<ZynUtf8String, PathList> _stringListDefaults;
};
