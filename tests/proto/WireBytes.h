// Byte strings for wire tests, written and shown as space-separated hex, and the cases'
// message factories.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include "proto/SerializeMessage.h"

namespace prototest {

// "0a 02 6d 31" -> the four bytes.
inline std::string Hex(const std::string& text) {
    std::string bytes;
    std::istringstream in(text);
    std::string pair;
    while (in >> pair) {
        bytes.push_back(static_cast<char>(std::strtoul(pair.c_str(), nullptr, 16)));
    }
    return bytes;
}

inline std::string ToHex(const std::string& bytes) {
    std::string text;
    char buffer[4];
    for (unsigned char c : bytes) {
        std::snprintf(buffer, sizeof buffer, text.empty() ? "%02x" : " %02x", c);
        text += buffer;
    }
    return text;
}

// A factory of a message of type M filled by the function; table cases build their message with it.
template <class M>
std::function<std::unique_ptr<google::protobuf::Message>()> Build(std::function<void(M&)> fill) {
    return [fill] {
        auto message = std::make_unique<M>();
        fill(*message);
        return message;
    };
}

// The message as the program sends it, in hex; the serialisation must succeed.
inline std::string SerializedHex(const google::protobuf::MessageLite& message) {
    std::string body;
    EXPECT_TRUE(SerializeMessage(message, body));
    return ToHex(body);
}

}  // namespace prototest
