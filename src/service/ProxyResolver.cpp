/*
 * Keeps one process-wide resolver in a function-local shared pointer guarded by a function-local
 * mutex. Install swaps it under the lock and Installed hands out a copy, so a lookup holding that
 * copy keeps a replaced resolver alive.
 */
#include "service/ProxyResolver.h"

#include <mutex>

namespace {

std::mutex& ResolverMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<ProxyResolver>& ResolverSlot() {
    static std::shared_ptr<ProxyResolver> resolver;
    return resolver;
}

}  // namespace

void ProxyResolver::Install(std::shared_ptr<ProxyResolver> resolver) {
    std::shared_ptr<ProxyResolver> previous;
    {
        std::lock_guard<std::mutex> lock(ResolverMutex());
        // Moving the old resolver into a local lets its destructor run after the lock's scope
        // ends, never while the mutex is held.
        previous = std::move(ResolverSlot());
        ResolverSlot() = std::move(resolver);
    }
    // previous goes here, outside the lock, unless a lookup still holds it.
}

std::shared_ptr<ProxyResolver> ProxyResolver::Installed() {
    std::lock_guard<std::mutex> lock(ResolverMutex());
    return ResolverSlot();
}
