// A set of row ids read once, in bulk, then only looked up and taken from: the ids sit sorted in
// one array, a removed one is only marked, so neither filling nor taking allocates per id.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

class SortedIdSet {
public:
    // Filling: ids in any order, then Seal (which sorts them and drops repeats) before any look-up.
    void Add(unsigned id) { _ids.push_back(id); }
    void Seal() {
        std::sort(_ids.begin(), _ids.end());
        _ids.erase(std::unique(_ids.begin(), _ids.end()), _ids.end());
        _present.assign(_ids.size(), true);
        _count = _ids.size();
    }
    // Every id sealed in is in the set again (for another round of taking over the same ids).
    void Restore() {
        _present.assign(_ids.size(), true);
        _count = _ids.size();
    }
    void Clear() {
        _ids.clear();
        _present.clear();
        _count = 0;
    }

    bool Contains(unsigned id) const {
        const size_t at = Find(id);
        return at < _ids.size() && _present[at];
    }
    // True when the id was in the set.
    bool Remove(unsigned id) {
        const size_t at = Find(id);
        if (at == _ids.size() || !_present[at]) {
            return false;
        }
        _present[at] = false;
        --_count;
        return true;
    }
    size_t Size() const { return _count; }
    bool Empty() const { return _count == 0; }
    // The ids still in the set, in ascending order.
    std::vector<unsigned> Remaining() const {
        std::vector<unsigned> ids;
        ids.reserve(_count);
        for (size_t i = 0; i < _ids.size(); ++i) {
            if (_present[i]) {
                ids.push_back(_ids[i]);
            }
        }
        return ids;
    }

private:
    // The position of the id, or the size when it is not there.
    size_t Find(unsigned id) const {
        const auto it = std::lower_bound(_ids.begin(), _ids.end(), id);
        return it != _ids.end() && *it == id ? static_cast<size_t>(it - _ids.begin()) : _ids.size();
    }

    std::vector<unsigned> _ids;
    std::vector<bool> _present;
    size_t _count = 0;
};
