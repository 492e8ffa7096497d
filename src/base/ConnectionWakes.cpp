/*
 * Keeps one registry for the whole process, guarded by a single mutex, with a count of answers per
 * origin and the wakes that wait, keyed by a rising number. NoteAnswer raises an origin's count,
 * then runs and removes every wake waiting on that origin. WakeOnAnswer compares the loss's
 * snapshot with the current count: when the count has moved it runs the wake at once, and
 * otherwise it stores the wake. Destroying a Registration removes its entry. WaitOnProcessor sends
 * an answer wake and a shutdown wake to one semaphore and waits on it with a cap.
 */
#include "base/ConnectionWakes.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <semaphore>
#include <utility>
#include <vector>

#include "base/Processor.h"
#include "base/Trace.h"

namespace {

struct Waiting {
    ConnectionLoss loss;
    std::function<void()> wake;
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, uint64_t> answers;
    std::map<uint64_t, Waiting> waiting;
    // Numbers are never handed out twice, so a Registration's end can only erase its own entry.
    uint64_t next = 0;
};

Registry& TheRegistry() {
    // Never destroyed: requests may end on threads that outlive static destruction.
    static auto* registry = new Registry();
    return *registry;
}

// An origin that never answered counts as 0; find keeps it out of the map.
uint64_t AnswersLocked(Registry& registry, const std::string& origin) {
    const auto found = registry.answers.find(origin);
    return found == registry.answers.end() ? 0 : found->second;
}

}  // namespace

void ConnectionWakes::NoteAnswer(const std::string& origin) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    ++registry.answers[origin];
    // erase returns the following element, so the loop goes on while entries are removed.
    for (auto it = registry.waiting.begin(); it != registry.waiting.end();) {
        if (it->second.loss.origin == origin) {
            // Run under the mutex, so that a registration's end never comes while its wake runs.
            it->second.wake();
            it = registry.waiting.erase(it);
        } else {
            ++it;
        }
    }
}

uint64_t ConnectionWakes::Answers(const std::string& origin) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return AnswersLocked(registry, origin);
}

ConnectionLoss ConnectionWakes::LossOf(const std::string& origin) { return ConnectionLoss{origin, Answers(origin)}; }

std::unique_ptr<ConnectionWakes::Registration> ConnectionWakes::WakeOnAnswer(const ConnectionLoss& loss,
                                                                             std::function<void()> wake) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // A number is taken even when the wake runs at once; that Registration's destructor then
    // erases nothing.
    const uint64_t number = registry.next++;
    // Example: the loss saw 3 answers; with 4 counted now the wake runs here, and with 3 it is
    // stored.
    if (AnswersLocked(registry, loss.origin) != loss.answersSeen) {
        wake();
    } else {
        registry.waiting.emplace(number, Waiting{loss, std::move(wake)});
    }
    return std::make_unique<Registration>(number);
}

ConnectionWakes::Registration::~Registration() {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.waiting.erase(_number);
}

bool ConnectionWakes::WaitOnProcessor(Processor& processor, int64_t seconds, const ConnectionLoss& loss) {
    // A wait of zero or fewer seconds does not wait; it only reports shutdown.
    if (seconds <= 0 || processor.MustShutdown()) {
        return processor.MustShutdown();
    }
    // Each of the two wakes runs at most once.
    std::counting_semaphore<2> woken(0);
    // Written by the answer wake, perhaps on another thread under the registry mutex; read only
    // after both registrations are destroyed.
    bool answered = false;
    {
        const std::unique_ptr<Registration> answer = WakeOnAnswer(loss, [&] {
            answered = true;
            woken.release();
        });
        const std::unique_ptr<Processor::ShutdownWake> stop = processor.WakeOnShutdown([&] { woken.release(); });
        // Caps the wait at ten years, so a huge seconds value is cut before it becomes a chrono
        // duration.
        constexpr int64_t kLongest = int64_t{10} * 365 * 24 * 3600;
        (void)woken.try_acquire_for(std::chrono::seconds(std::min(seconds, kLongest)));
    }
    // The registrations are gone: no wake runs any more, and what they wrote is seen here.
    if (answered && !processor.MustShutdown()) {
        if (loss.origin == kSignIn) {
            ZYN_TRACE(TRACE_DEBUG, "The program has signed in again: the wait of %lld seconds for it ends early",
                      static_cast<long long>(seconds));
        } else {
            ZYN_TRACE(TRACE_DEBUG, "%s answers again: the wait of %lld seconds for it ends early", loss.origin.c_str(),
                      static_cast<long long>(seconds));
        }
    }
    // Shutdown wins: an early answer alone returns false.
    return processor.MustShutdown();
}
