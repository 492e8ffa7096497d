#include "config/LogLineLayout.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>

#include <log4cxx/helpers/simpledateformat.h>
#include <log4cxx/helpers/stringhelper.h>
#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/level.h>
#include <log4cxx/spi/location/locationinfo.h>

#include "base/TraceEvent.h"

static_assert(std::is_same_v<log4cxx::LogString, std::string>, "log4cxx must keep its texts in UTF-8");

const char LogLineLayout::kLogLinePattern[] = "%d{yyyy-MM-dd HH:mm:ss,SSS Z} %p TId %t %m [%F:%L %C::%M()]%n";

namespace {

using log4cxx::spi::LocationInfo;

constexpr int64_t kMicrosecondsPerSecond = 1000000;

// Places kept; a full table starts again empty (the program has far fewer).
constexpr size_t kMostPlaces = 4096;

// "yyyy-MM-dd HH:mm:ss," of the pattern, its "SSS" and the space, and the " Z" part.
const char kStampPattern[] = "yyyy-MM-dd HH:mm:ss,";
const char kZonePattern[] = "Z";
constexpr size_t kMillisecondsAndSpace = 4;

bool IsAscii(const char* text) {
    for (; *text != '\0'; ++text) {
        if (static_cast<unsigned char>(*text) >= 0x80) {
            return false;
        }
    }
    return true;
}

// " [file:line Class::Method()]" and the line end, as the pattern's converters append them: the
// narrow texts of the location go through the library's transcoder (a plain copy for ASCII).
std::string LocationTail(const LocationInfo& location) {
    log4cxx::helpers::Pool pool;
    std::string tail = " [";
    log4cxx::helpers::Transcoder::decode(std::string(location.getFileName()), tail);
    tail += ':';
    log4cxx::helpers::StringHelper::toString(location.getLineNumber(), pool, tail);
    tail += ' ';
    log4cxx::helpers::Transcoder::decode(location.getClassName(), tail);
    tail += "::";
    log4cxx::helpers::Transcoder::decode(location.getMethodName(), tail);
    tail += "()]";
    tail += LOG4CXX_EOL;
    return tail;
}

// A place that logs: its file text, line and function signature, by the pointers of the texts. The
// location hands out the file text and the line as they were given, but the signature only parsed
// (a fresh class and method string each, which would cost more than the rest of the line), so the
// signature's pointer comes from the event that TraceMessage makes (TraceEvent); other events are
// formatted by the pattern's converters. The file and line alone would not do: a lambda in a
// template is one function per instantiation on the same line ("Holder<int>::Run" and
// "Holder<double>::Run"), and a macro can expand to several functions on one line. The texts are
// kept too and compared, so a pointer reused for another text is not taken for the place it named
// before.
struct PlaceKey {
    const char* file;
    const char* function;
    int line;
    bool operator==(const PlaceKey& other) const {
        return file == other.file && function == other.function && line == other.line;
    }
};

struct PlaceKeyHash {
    size_t operator()(const PlaceKey& key) const {
        size_t hash = std::hash<const void*>()(key.file);
        hash = hash * 31 + std::hash<const void*>()(key.function);
        return hash * 31 + static_cast<size_t>(key.line);
    }
};

struct Place {
    std::string file;
    std::string function;
    std::string tail;
};

}  // namespace

struct LogLineLayout::Caches {
    const log4cxx::helpers::SimpleDateFormat stampFormat{kStampPattern};
    const log4cxx::helpers::SimpleDateFormat zoneFormat{kZonePattern};

    // Guards what follows, and the pattern's own converters when a line goes through them.
    std::mutex mutex;
    // The whole second since the epoch that stamp and zone are the texts of.
    int64_t second = std::numeric_limits<int64_t>::min();
    std::string stamp;
    std::string zone;
    std::unordered_map<PlaceKey, Place, PlaceKeyHash> places;
};

LogLineLayout::LogLineLayout() : log4cxx::PatternLayout(kLogLinePattern), _caches(std::make_unique<Caches>()) {}

LogLineLayout::~LogLineLayout() = default;

void LogLineLayout::activateOptions(log4cxx::helpers::Pool& pool) {
    std::lock_guard<std::mutex> lock(_caches->mutex);
    log4cxx::PatternLayout::activateOptions(pool);
    _ownPattern.store(getConversionPattern() == kLogLinePattern, std::memory_order_release);
}

void LogLineLayout::format(log4cxx::LogString& output, const log4cxx::spi::LoggingEventPtr& event,
                           log4cxx::helpers::Pool& pool) const {
    const LocationInfo& location = event->getLocationInformation();
    const char* file = location.getFileName();
    // An exact type check, cheaper than a dynamic_cast (TraceEvent is final).
    const log4cxx::spi::LoggingEvent& base = *event;
    const char* function =
        typeid(base) == typeid(TraceEvent) ? static_cast<const TraceEvent&>(base).FunctionText() : nullptr;
    const log4cxx::log4cxx_time_t when = event->getTimeStamp();

    std::lock_guard<std::mutex> lock(_caches->mutex);
    // Another pattern, a time before the epoch, an event not made by TraceMessage or a location
    // without texts: the converters' own way (under the lock, as they keep their own caches).
    if (!_ownPattern.load(std::memory_order_acquire) || when < 0 || file == nullptr || function == nullptr) {
        log4cxx::PatternLayout::format(output, event, pool);
        return;
    }

    Caches& caches = *_caches;
    const int64_t second = when / kMicrosecondsPerSecond;
    if (second != caches.second) {
        caches.stamp.clear();
        caches.zone.clear();
        const log4cxx::log4cxx_time_t start = second * kMicrosecondsPerSecond;
        caches.stampFormat.format(caches.stamp, start, pool);
        caches.zoneFormat.format(caches.zone, start, pool);
        caches.second = second;
    }

    const PlaceKey key{file, function, location.getLineNumber()};
    auto place = caches.places.find(key);
    if (place == caches.places.end() || place->second.file != file || place->second.function != function) {
        if (!IsAscii(file) || !IsAscii(function)) {
            // Other texts decode in the C library's locale of the moment: never kept.
            log4cxx::PatternLayout::format(output, event, pool);
            return;
        }
        if (place == caches.places.end() && caches.places.size() >= kMostPlaces) {
            caches.places.clear();
        }
        place = caches.places.insert_or_assign(key, Place{file, function, LocationTail(location)}).first;
    }
    const std::string& tail = place->second.tail;

    const log4cxx::LogString level = event->getLevel()->toString();
    const log4cxx::LogString& thread = event->getThreadName();
    const log4cxx::LogString& message = event->getRenderedMessage();
    static const char kThreadLabel[] = " TId ";
    output.reserve(output.size() + caches.stamp.size() + kMillisecondsAndSpace + caches.zone.size() + 1 + level.size() +
                   sizeof(kThreadLabel) - 1 + thread.size() + 1 + message.size() + tail.size());

    output += caches.stamp;
    const int milliseconds = static_cast<int>((when % kMicrosecondsPerSecond) / 1000);
    const char digits[kMillisecondsAndSpace] = {static_cast<char>('0' + milliseconds / 100),
                                                static_cast<char>('0' + milliseconds / 10 % 10),
                                                static_cast<char>('0' + milliseconds % 10), ' '};
    output.append(digits, kMillisecondsAndSpace);
    output += caches.zone;
    output += ' ';
    output += level;
    output += kThreadLabel;
    output += thread;
    output += ' ';
    output += message;
    output += tail;
}
