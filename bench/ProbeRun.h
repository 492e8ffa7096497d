// One step of a benchmark in a fresh probe process (bench/probe): the figures it prints on its first
// line as "name=value name=value ...", by name; empty when it could not be run or failed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace benchprobe {

inline std::map<std::string, double> RunProbe(const std::string& program, const std::vector<std::string>& arguments) {
    std::string command = "'" + program + "'";
    for (const std::string& argument : arguments) {
        command += " '" + argument + "'";
    }
    std::map<std::string, double> figures;
    FILE* output = popen(command.c_str(), "r");
    if (output == nullptr) {
        return figures;
    }
    // The first line, however long; the rest is read and left.
    std::string line;
    char block[512];
    while (std::fgets(block, sizeof block, output) != nullptr) {
        line += block;
        if (!line.empty() && line.back() == '\n') {
            break;
        }
    }
    while (std::fgets(block, sizeof block, output) != nullptr) {
    }
    if (pclose(output) != 0 || line.empty()) {
        return {};
    }
    char* at = line.data();
    while (char* equals = std::strchr(at, '=')) {
        const std::string name(at, equals);
        char* end = nullptr;
        figures[name] = std::strtod(equals + 1, &end);
        at = end;
        while (*at == ' ') {
            ++at;
        }
    }
    return figures;
}

}  // namespace benchprobe
