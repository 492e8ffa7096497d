// The one way the program turns a protocol message into bytes.
#pragma once

#include <string>

namespace google::protobuf {
class MessageLite;
}

// Writes message into body, replacing what body held: the message is sized with ByteSizeLong() and
// written with SerializePartialToArray into a buffer of exactly that size. Required fields are not
// checked: an unset required field is simply absent from the output, as the service expects of a
// request. Returns false, with body empty and an error logged, only when the message does not fit
// into one buffer (2 GiB and more) or the write fails.
bool SerializeMessage(const google::protobuf::MessageLite& message, std::string& body);
