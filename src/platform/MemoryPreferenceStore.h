// A preference store held in memory, for tests: values are kept exactly as written, and reads or
// writes can be made to fail with a chosen error.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/PreferenceStore.h"

class MemoryPreferenceStore : public PreferenceStore {
public:
    PreferenceResult Query(const std::string& key, const std::u16string& name, PreferenceValue& value) override;
    PreferenceResult Set(const std::string& key, const std::u16string& name, const PreferenceValue& value) override;
    PreferenceResult Delete(const std::string& key, const std::u16string& name) override;

    // From now on every query (or every set and delete) fails with this status and error code;
    // PreferenceStatus::Ok ends the failure.
    void FailQueries(PreferenceStatus status, int error);
    void FailWrites(PreferenceStatus status, int error);

    // Number of values under the key.
    size_t Count(const std::string& key) const;

private:
    mutable std::mutex _mutex;
    std::map<std::string, std::map<std::u16string, PreferenceValue>> _keys;
    PreferenceResult _queryFailure;
    PreferenceResult _writeFailure;
};
