#include "platform/HeldValueWriter.h"

#include <cstring>
#include <utility>

#include "base/FunctionCallable.h"
#include "base/StringUtils.h"
#include "base/Trace.h"
#include "platform/PreferenceFile.h"

HeldValueWriter::HeldValueWriter(PreferenceFile& file, ZynTimerExecuter::Clock clock, unsigned maxWaitMs)
    : EventLoopProcessor("PreferenceWriter", maxWaitMs, std::move(clock)), _file(file) {}

HeldValueWriter::~HeldValueWriter() { _timer.reset(); }

void HeldValueWriter::Held() {
    QueueCallable(new FunctionCallable([this] { Arm(); }));
}

void HeldValueWriter::Arm() {
    if (_timer) {
        return;  // a write is due already, at the latest the longest wait after the first value held
    }
    const auto wait = _file.LongestDeferral().count();
    _timer = std::make_unique<ZynTimer<HeldValueWriter>>(static_cast<uint32_t>(wait > 0 ? wait : 0), false, this, this,
                                                         &HeldValueWriter::OnDue);
    _timer->Start();
}

void HeldValueWriter::OnDue(ZynTimerBase& /*timer*/) {
    // The timer that fires is deleted here: nothing of it is used afterwards.
    _timer.reset();
    const PreferenceResult result = _file.Flush();
    if (result.ok() && _failing) {
        _failing = false;
        ZYN_TRACE(TRACE_INFO, "The preference file %s can be written again: the values held back are written",
                  _file.Path().c_str());
    } else if (!result.ok() && !_failing) {
        _failing = true;
        ZYN_TRACE(
            TRACE_WARNING,
            "The preference file %s cannot be written (%s): the values held back are kept and written "
            "again in %s",
            _file.Path().c_str(), result.error != 0 ? std::strerror(result.error) : "no cause given",
            StringUtils::CountOf(static_cast<long long>(_file.LongestDeferral().count() / 1000), "second", "seconds")
                .c_str());
    }
    // What is still held back (the write failed, or a value changed again while it was written)
    // is written after the next wait: no later change may be needed to bring it to the file.
    if (_file.HeldBack() > 0) {
        Arm();
    }
}
