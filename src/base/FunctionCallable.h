// A callable that runs a function: the usual way to queue a piece of work on a loop.
#pragma once

#include <functional>
#include <utility>

#include "base/EventLoopInterface.h"

// Runs `run` when executed; calls `onDelete`, when given, as it is deleted (run or not).
class FunctionCallable : public Callable {
public:
    explicit FunctionCallable(std::function<void()> run, std::function<void()> onDelete = {})
        : _run(std::move(run)), _onDelete(std::move(onDelete)) {}
    ~FunctionCallable() override {
        if (_onDelete) {
            _onDelete();
        }
    }
    FunctionCallable(const FunctionCallable&) = delete;
    FunctionCallable& operator=(const FunctionCallable&) = delete;

    void Execute() override { _run(); }

private:
    std::function<void()> _run;
    std::function<void()> _onDelete;
};
