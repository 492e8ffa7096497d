/*
 * Manages the lifetime of the heap-allocated failure-report record shared between emitter and
 * receiver. Create hands out the first reference, AddReference and Release change the count under
 * TheFailureReportMutex, and the release that reaches zero deletes the record while still holding
 * that mutex.
 */
#include "base/StatusSignals.h"

#include <new>

#include "base/GlobalSignals.h"
#include "base/Trace.h"

StatusSignals::FailureReportParameters* StatusSignals::FailureReportParameters::Create() {
    PThreadMutexLock lock(TheFailureReportMutex);
    try {
        return new (std::nothrow) FailureReportParameters();
    } catch (...) {
        // A member's allocation failed inside the constructor.
        return nullptr;
    }
}

void StatusSignals::FailureReportParameters::AddReference(FailureReportParameters* parameters) {
    if (parameters == nullptr) {
        return;
    }
    PThreadMutexLock lock(TheFailureReportMutex);
    ++parameters->refCount;
}

void StatusSignals::FailureReportParameters::Release(FailureReportParameters* parameters) {
    if (parameters == nullptr) {
        return;
    }
    PThreadMutexLock lock(TheFailureReportMutex);
    TRACE_ASSERT(parameters->refCount > 0);
    // Testing above zero first keeps an extra release from wrapping the count, even if the
    // assertion does not stop execution.
    if (parameters->refCount > 0 && --parameters->refCount == 0) {
        delete parameters;
    }
}
