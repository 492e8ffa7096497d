#include "base/EngineTiming.h"

#include "base/Processor.h"
#include "base/RandomUtils.h"
#include "base/ZynPort.h"

namespace {

class RealEngineTiming : public EngineTiming {
public:
    bool Wait(Processor& processor, int64_t seconds) override {
        if (seconds <= 0) {
            return processor.MustShutdown();
        }
        return processor.WaitMustShutdown(seconds);
    }
    int64_t NowSeconds() override { return _Port_GetCurrentTimeMs() / 1000; }
    int Random(int min, int max) override { return RandomUtils::IntInRange(min, max); }
};

}  // namespace

std::shared_ptr<EngineTiming> EngineTiming::Real() {
    static std::shared_ptr<EngineTiming> real = std::make_shared<RealEngineTiming>();
    return real;
}
