/*
 * Keeps preference values in memory in a map from key to a map from name to value, guarded by one
 * mutex that every method takes. Query, Set and Delete first check an injected failure and return
 * it as it is, so a test can make reads or writes fail without touching stored values. FailQueries
 * and FailWrites set those failures, and an Ok status clears them.
 */
#include "platform/MemoryPreferenceStore.h"

#include <cerrno>

PreferenceResult MemoryPreferenceStore::Query(const std::string& key, const std::u16string& name,
                                              PreferenceValue& value) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_queryFailure.ok()) {
        return _queryFailure;
    }
    auto values = _keys.find(key);
    if (values == _keys.end()) {
        // A key never set gives KeyUnavailable and a known key without the name gives
        // ValueMissing, both with ENOENT. Delete leaves an emptied key's map in place, so after
        // its last value is deleted Query reports ValueMissing, not KeyUnavailable.
        return PreferenceResult{PreferenceStatus::KeyUnavailable, ENOENT};
    }
    auto stored = values->second.find(name);
    if (stored == values->second.end()) {
        return PreferenceResult{PreferenceStatus::ValueMissing, ENOENT};
    }
    value = stored->second;
    return PreferenceResult{PreferenceStatus::Ok, 0};
}

PreferenceResult MemoryPreferenceStore::Set(const std::string& key, const std::u16string& name,
                                            const PreferenceValue& value) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_writeFailure.ok()) {
        return _writeFailure;
    }
    // The key's map is created on the first set; setting the same name again replaces its value.
    _keys[key][name] = value;
    return PreferenceResult{PreferenceStatus::Ok, 0};
}

PreferenceResult MemoryPreferenceStore::Delete(const std::string& key, const std::u16string& name) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_writeFailure.ok()) {
        return _writeFailure;
    }
    auto values = _keys.find(key);
    // Unlike Query, an absent key and an absent name both report ValueMissing here.
    if (values == _keys.end() || values->second.erase(name) == 0) {
        return PreferenceResult{PreferenceStatus::ValueMissing, ENOENT};
    }
    return PreferenceResult{PreferenceStatus::Ok, 0};
}

void MemoryPreferenceStore::FailQueries(PreferenceStatus status, int error) {
    std::lock_guard<std::mutex> lock(_mutex);
    // An Ok status drops the given error, so (Ok, 5) stores a result with error 0.
    _queryFailure = PreferenceResult{status, status == PreferenceStatus::Ok ? 0 : error};
}

void MemoryPreferenceStore::FailWrites(PreferenceStatus status, int error) {
    std::lock_guard<std::mutex> lock(_mutex);
    _writeFailure = PreferenceResult{status, status == PreferenceStatus::Ok ? 0 : error};
}

size_t MemoryPreferenceStore::Count(const std::string& key) const {
    std::lock_guard<std::mutex> lock(_mutex);
    auto values = _keys.find(key);
    return values == _keys.end() ? 0 : values->second.size();
}
