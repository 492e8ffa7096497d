/*
 * The outermost batch on a thread takes a process-wide counter's next value, starting at 1 because
 * 0 means none open; nested batches keep it until it ends.
 */
#include "platform/PreferenceReadBatch.h"

#include <atomic>

namespace {

std::atomic<uint64_t> lastRun{0};
thread_local uint64_t currentRun = 0;

}  // namespace

PreferenceReadBatch::PreferenceReadBatch() : _outermost(currentRun == 0) {
    if (_outermost) {
        currentRun = lastRun.fetch_add(1, std::memory_order_relaxed) + 1;
    }
}

PreferenceReadBatch::~PreferenceReadBatch() {
    if (_outermost) {
        currentRun = 0;
    }
}

uint64_t PreferenceReadBatch::Current() { return currentRun; }
