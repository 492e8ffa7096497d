// The per-user store of named values that the preference store keeps its overrides in: values
// grouped under a key ("SOFTWARE\Vantor\Tunepost"), each a run of UTF-16 units with a type.
#pragma once

#include <string>

// How a value is kept: one text, or a list of texts each followed by a zero unit and the list
// closed by one more zero unit.
enum class PreferenceValueType {
    Text,
    MultiText,
};

struct PreferenceValue {
    PreferenceValueType type = PreferenceValueType::Text;
    // The value's units, terminating zero units included, as the writer handed them over.
    std::u16string data;
};

// Outcome of one store operation.
enum class PreferenceStatus {
    Ok,
    KeyUnavailable,  // the key cannot be opened or created (nothing stored yet, or no access)
    ValueMissing,    // the key exists but holds no value of that name
    Failed,          // reading or writing the value failed
};

struct PreferenceResult {
    PreferenceStatus status = PreferenceStatus::Ok;
    int error = 0;  // errno-style code for KeyUnavailable, ValueMissing and Failed; 0 for Ok

    bool ok() const { return status == PreferenceStatus::Ok; }
};

// Query, set and delete one named value under a key. Implementations are safe to call from any
// thread; every call sees the latest value written by any thread or process.
class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;

    // Reads the value. Ok fills the value; ValueMissing when the key holds no such value.
    virtual PreferenceResult Query(const std::string& key, const std::u16string& name, PreferenceValue& value) = 0;
    // Creates the key when needed and writes the value, replacing any earlier one.
    virtual PreferenceResult Set(const std::string& key, const std::u16string& name, const PreferenceValue& value) = 0;
    // Removes the value; ValueMissing (error ENOENT) when there was none.
    virtual PreferenceResult Delete(const std::string& key, const std::u16string& name) = 0;

    // Writes a value the program counts again whenever it needs it (an estimate, a count it
    // refreshes): a store that keeps its values on disk may hold the change back and write it with
    // its next other write, at Flush, or once it has waited a while, so that a value changing at
    // every pass does not cost a synchronous write each time. Queries to this store see the value
    // at once; other processes see it once it is written. This base form writes at once.
    virtual PreferenceResult SetDeferred(const std::string& key, const std::u16string& name,
                                         const PreferenceValue& value) {
        return Set(key, name, value);
    }
    // Writes every value held back by SetDeferred; Ok when nothing was held back.
    virtual PreferenceResult Flush() { return PreferenceResult{}; }
};
