// Reads config.xml documents: any well-formed document whose root element is ConfigXml. Element
// names are matched by their local part, children may come in any order, unknown elements are
// skipped with their content, and of an element that occurs twice only the first counts. No DTD
// is loaded and no external entity is fetched.
#pragma once

#include <string>
#include <string_view>

class ConfigXml;

class ConfigXmlReader {
public:
    // Reads the document into `fresh`, which holds the built-in defaults. A UiConfig element
    // replaces its language list; a ServerConfig element first resets every server value to
    // unset, then takes each element present. Returns false when the document is not readable
    // (not XML, another root, or a value that is not valid for its element); the reason then goes
    // to *error when given, and `fresh` is left in an unspecified state.
    static bool Read(std::string_view document, ConfigXml& fresh, std::string* error = nullptr);
};
