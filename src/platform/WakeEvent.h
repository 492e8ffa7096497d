// A wake-up signal for a thread that waits with poll(): an eventfd, readable once signalled.
#pragma once

class WakeEvent {
public:
    WakeEvent() = default;
    ~WakeEvent() { Close(); }
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // Creates the descriptor (non-blocking, closed on exec). 0, or the errno value of the failure.
    int Create();
    // Makes the descriptor readable. 0, or the errno value of the failure.
    int Signal();
    // Empties the signal, so the descriptor is no longer readable.
    void Drain();
    // Closes the descriptor. 0, or the errno value of the failure; closing a closed event is 0.
    int Close();

    bool IsOpen() const { return _fd >= 0; }
    // The descriptor to poll for POLLIN; -1 when closed.
    int Fd() const { return _fd; }

private:
    int _fd = -1;
};
