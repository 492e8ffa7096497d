/*
 * Builds fake-service replies whose body is the serialised protobuf message and whose content type
 * is the protobuf type, either as a plain or as a scripted reply.
 */
#include "ProtobufReplies.h"

#include "proto/SerializeMessage.h"

namespace fakeservice {

Reply ProtobufReply(const google::protobuf::MessageLite& message) {
    Reply reply;
    SerializeMessage(message, reply.body);
    reply.contentType = kProtobufContentType;
    return reply;
}

ScriptedReply ScriptedProtobuf(const google::protobuf::MessageLite& message) {
    ScriptedReply reply;
    SerializeMessage(message, reply.body);
    reply.contentType = kProtobufContentType;
    return reply;
}

}  // namespace fakeservice
