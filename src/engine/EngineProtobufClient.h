// The protobuf client of an engine processor: the transport's own retry waits and jitter go
// through the processor's timing too, so nothing of a request sleeps behind the seam's back, and
// the processor's shutdown ends both the transfer and those waits. A wait after a lost connection
// also ends once the service answers any other request again.
#pragma once

#include "base/EngineTiming.h"
#include "service/ProtobufHttpClient.h"

class EngineProtobufClient : public ProtobufHttpClient {
public:
    EngineProtobufClient(Processor& owner, EngineTiming& timing)
        : ProtobufHttpClient(&owner), _owner(owner), _timing(timing) {
        setRandomSource([this](int min, int max) { return _timing.Random(min, max); });
        // A back-off after a lost connection ends when the service answers another request.
        setLossWaiter(
            [this](int seconds, const ConnectionLoss& loss) { _timing.WaitForAnswer(_owner, seconds, loss); });
    }
    bool wait(int seconds) override { return _timing.Wait(_owner, seconds); }

private:
    Processor& _owner;
    EngineTiming& _timing;
};
