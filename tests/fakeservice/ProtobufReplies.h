// Helpers of the fake's protobuf endpoints: replies that carry a serialised message.
#pragma once

#include <string>

#include "FakeService.h"

namespace google::protobuf {
class MessageLite;
}

namespace fakeservice {

constexpr const char* kProtobufContentType = "application/x-vantor-protobuf";

// A 200 reply whose body is the message.
Reply ProtobufReply(const google::protobuf::MessageLite& message);
// The same as a scripted reply.
ScriptedReply ScriptedProtobuf(const google::protobuf::MessageLite& message);

}  // namespace fakeservice
