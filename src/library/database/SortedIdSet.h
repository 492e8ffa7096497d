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
        // Row ids are mostly dense: then the set is a bitmap over their range, and a look-up is an
        // index rather than a search of the sorted ids.
        _base = _ids.empty() ? 0 : _ids.front();
        _dense = !_ids.empty() && static_cast<size_t>(_ids.back() - _base) < 4 * _ids.size() + 64;
        Restore();
    }
    // Every id sealed in is in the set again (for another round of taking over the same ids).
    void Restore() {
        if (_dense) {
            _present.assign(static_cast<size_t>(_ids.back() - _base) + 1, false);
            for (unsigned id : _ids) {
                _present[id - _base] = true;
            }
        } else {
            _present.assign(_ids.size(), true);
        }
        _count = _ids.size();
    }
    // Changes what was sealed in: the removed ids go and the added ones come, for every later round
    // (the set is then whole again, as after Restore, unless nothing changed). Costs one pass over the
    // ids.
    void Update(std::vector<unsigned> added, std::vector<unsigned> removed) {
        if (added.empty() && removed.empty()) {
            return;
        }
        std::sort(removed.begin(), removed.end());
        _ids.erase(std::remove_if(_ids.begin(), _ids.end(),
                                  [&](unsigned id) { return std::binary_search(removed.begin(), removed.end(), id); }),
                   _ids.end());
        std::sort(added.begin(), added.end());
        const size_t kept = _ids.size();
        _ids.insert(_ids.end(), added.begin(), added.end());
        std::inplace_merge(_ids.begin(), _ids.begin() + static_cast<std::ptrdiff_t>(kept), _ids.end());
        Seal();
    }
    void Clear() {
        _ids.clear();
        _present.clear();
        _count = 0;
        _dense = false;
    }

    bool Contains(unsigned id) const {
        const size_t at = Find(id);
        return at < _present.size() && _present[at];
    }
    // True when the id was in the set.
    bool Remove(unsigned id) {
        const size_t at = Find(id);
        if (at >= _present.size() || !_present[at]) {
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
        for (size_t i = 0; i < _present.size(); ++i) {
            if (_present[i]) {
                ids.push_back(_dense ? _base + static_cast<unsigned>(i) : _ids[i]);
            }
        }
        return ids;
    }

private:
    // The id's place in `_present`; at or past its size when the id was never sealed in.
    size_t Find(unsigned id) const {
        if (_dense) {
            return id < _base ? _present.size() : static_cast<size_t>(id - _base);
        }
        const auto it = std::lower_bound(_ids.begin(), _ids.end(), id);
        return it != _ids.end() && *it == id ? static_cast<size_t>(it - _ids.begin()) : _present.size();
    }

    std::vector<unsigned> _ids;
    std::vector<bool> _present;  // by place in `_ids`, or by id less `_base` when dense
    unsigned _base = 0;
    bool _dense = false;
    size_t _count = 0;
};
