// Wakes the waits that a lost connection began once its origin answers again.
//
// A request whose connection to an origin (scheme, host and port) was lost waits a growing
// back-off before it is tried again; after a long outage that back-off reaches hours. Each answer
// that any request of the program gets from an origin is counted here (NoteAnswer), and a wait
// begun for a lost connection to that origin ends at the next answer after the loss: the request
// is then tried once more at once, and when that attempt fails too, its back-off goes on from
// where it was. Waits the service asked for (a pause, a Retry-After, a busy server) and waits after
// a refusal (but the one below) never come here.
//
// A request the service refused for an expired sign-in (401) waits likewise for the program's next
// sign-in (kSignIn, counted by NoteSignedIn): it then goes again with the new token, rather than
// after a back-off that may have grown while the service could not be reached.
//
// Any thread. The wakes run on the thread of the request that got the answer, under this
// registry's mutex: each only hands the news on (a semaphore, a callable queued on a loop).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class Processor;

// Where a connection was lost (or kSignIn: a request waits for the next sign-in), and how many
// answers it had given by then.
struct ConnectionLoss {
    std::string origin;
    uint64_t answersSeen = 0;
};

class ConnectionWakes {
public:
    // What a request refused for its sign-in waits for; no origin has this name.
    static constexpr const char* kSignIn = "the sign-in";
    // The program has signed in: the waits for kSignIn end.
    static void NoteSignedIn() { NoteAnswer(kSignIn); }
    // Counts an answer from the origin and runs every wake registered for a loss of it.
    static void NoteAnswer(const std::string& origin);
    // The answers counted for the origin so far.
    static uint64_t Answers(const std::string& origin);
    // A loss of the origin now: its answers so far.
    static ConnectionLoss LossOf(const std::string& origin);
    // True when the loss's origin has answered since the loss (a wait for it ended early, or would
    // have). A request gets one early wake per step of its back-off: when the attempt after a wake
    // loses its connection again while others got through, the failure is its own, and its next
    // wait runs whole rather than at the pace of the others' answers.
    static bool AnsweredSince(const ConnectionLoss& loss) { return Answers(loss.origin) > loss.answersSeen; }

    // Runs wake once, at the first answer from the loss's origin after it (at once, on this
    // thread, when there was one already), for as long as the registration lives. Its end waits
    // for a wake that runs on another thread at that moment.
    class Registration;
    [[nodiscard]] static std::unique_ptr<Registration> WakeOnAnswer(const ConnectionLoss& loss,
                                                                    std::function<void()> wake);

    // Waits up to seconds on behalf of the processor, ending early when it must shut down or the
    // loss's origin answers. True when the processor must shut down.
    static bool WaitOnProcessor(Processor& processor, int64_t seconds, const ConnectionLoss& loss);
};

class ConnectionWakes::Registration {
public:
    explicit Registration(uint64_t number) : _number(number) {}
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    const uint64_t _number;
};
