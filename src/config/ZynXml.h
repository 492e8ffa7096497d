// Base of the record classes: the record's element name.
#pragma once

#include <string>

class ZynXml {
public:
    explicit ZynXml(const std::string& name) : xml_message_name(name) {}
    ZynXml(const ZynXml&) = default;
    ZynXml& operator=(const ZynXml&) = default;
    virtual ~ZynXml();

    // The record's element name; each record class sets its own class name.
    std::string xml_message_name;
};
