/*
 * Serialises a protocol message into a string sized exactly to ByteSizeLong; on failure the string
 * is left empty and an error is logged.
 */
#include "proto/SerializeMessage.h"

#include <climits>

#include <google/protobuf/message_lite.h>

#include "base/Trace.h"

bool SerializeMessage(const google::protobuf::MessageLite& message, std::string& body) {
    body.clear();
    const size_t size = message.ByteSizeLong();
    // SerializePartialToArray takes an int length, so larger sizes are refused before resizing.
    if (size > static_cast<size_t>(INT_MAX)) {
        ZYN_TRACE(TRACE_ERROR, "Cannot serialise %s: %zu bytes exceed one buffer", message.GetTypeName().c_str(), size);
        return false;
    }
    body.resize(size);
    if (!message.SerializePartialToArray(body.data(), static_cast<int>(size))) {
        ZYN_TRACE(TRACE_ERROR, "Cannot serialise %s into %zu bytes", message.GetTypeName().c_str(), size);
        body.clear();
        return false;
    }
    return true;
}
