// A count of the library database remembered with what it was counted from, so that asking again
// while nothing has changed gives it without a query.
#pragma once

#include <cstdint>

// One count (any value: a number, a pair of numbers, a record of counts) remembered with the change
// version of the rows it reads, read before it was counted (FileDatabase::ChangeVersion), and the
// inputs it was counted with (a struct of named values such as a revision or a preference, compared
// with ==). It holds while both are the same: the version moves with every change to those rows,
// by anyone.
template <typename Inputs, typename Value>
class RememberedCount {
public:
    // The remembered value when it holds for this version and these inputs. Otherwise `count`
    // (callable as bool(Value&)) counts afresh into a fresh value, false when it could not: the
    // value is then given as it came out and not remembered, so the next call counts again. A
    // version below 0 (unknown) remembers nothing either.
    template <typename Count>
    const Value& Get(int64_t version, const Inputs& inputs, Count&& count) {
        if (!Holds(version, inputs)) {
            _value = Value();
            const bool counted = count(_value);
            _holds = counted && version >= 0;
            _version = version;
            _inputs = inputs;
        }
        return _value;
    }

    // Carries the remembered value over changes whose effect the caller knows: when it holds for
    // version `from`, `adjust` (callable as bool(Value&, const Inputs&)) changes a copy of it by what
    // happened between `from` and `to`, and it holds for `to` from then on. When `adjust` cannot
    // tell (false), or the value did not hold for `from`, nothing changes: the next Get counts again.
    template <typename Adjust>
    void Carry(int64_t from, int64_t to, Adjust&& adjust) {
        if (!_holds || from < 0 || to < 0 || _version != from) {
            return;
        }
        Value value = _value;
        if (adjust(value, static_cast<const Inputs&>(_inputs))) {
            _value = value;
            _version = to;
        }
    }

    // Whether the remembered value holds for this version and these inputs.
    bool Holds(int64_t version, const Inputs& inputs) const {
        return _holds && version == _version && inputs == _inputs;
    }

    // A write whose effect on the count the writer knows, which took the rows' version from
    // `before` to `after` with nothing else written in between (both read inside its transaction,
    // once it committed): a value that held at `before` is moved by `change` (callable as
    // void(Value&)) and holds at `after`. Otherwise nothing is remembered: the next Get counts.
    template <typename Change>
    void Follow(int64_t before, int64_t after, const Inputs& inputs, Change&& change) {
        if (!Holds(before, inputs) || after < 0) {
            _holds = false;
            return;
        }
        change(_value);
        _version = after;
    }

    // Nothing is remembered any more: the next Get counts (what it followed is not in the file).
    void Forget() { _holds = false; }

private:
    bool _holds = false;
    int64_t _version = -1;
    Inputs _inputs{};
    Value _value{};
};
