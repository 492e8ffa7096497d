#include "platform/NetworkAdapters.h"

#include <dirent.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

int ListPacketAdapters(std::vector<NetworkAdapter>& adapters) {
    adapters.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return errno;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) {
            continue;
        }
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        NetworkAdapter adapter;
        adapter.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
        adapter.index = static_cast<uint32_t>(link->sll_ifindex);
        adapter.hardwareType = link->sll_hatype;
        const size_t length = std::min<size_t>(link->sll_halen, sizeof(link->sll_addr));
        adapter.address.assign(link->sll_addr, link->sll_addr + length);
        adapter.flags = entry->ifa_flags;
        adapters.push_back(std::move(adapter));
    }
    freeifaddrs(list);
    return 0;
}

namespace {

bool ReadLine(const std::string& path, std::string& line) {
    std::ifstream file(path);
    return static_cast<bool>(std::getline(file, line));
}

bool ReadNumber(const std::string& path, uint32_t& value) {
    std::string line;
    if (!ReadLine(path, line) || line.empty()) {
        return false;
    }
    char* end = nullptr;
    const unsigned long number = std::strtoul(line.c_str(), &end, 10);
    if (end == line.c_str()) {
        return false;
    }
    value = static_cast<uint32_t>(number);
    return true;
}

// "aa:bb:cc:..." as bytes; an empty text gives no bytes.
bool ParseAddress(const std::string& text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, ':')) {
        if (part.size() != 2) {
            return false;
        }
        char* end = nullptr;
        const unsigned long value = std::strtoul(part.c_str(), &end, 16);
        if (end != part.c_str() + 2) {
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

}  // namespace

int ListSysfsAdapters(const std::string& folder, std::vector<NetworkAdapter>& adapters) {
    adapters.clear();
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) {
        return errno;
    }
    while (const dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string base = folder + "/" + name;
        NetworkAdapter adapter;
        adapter.name = name;
        std::string address;
        if (!ReadNumber(base + "/ifindex", adapter.index) || !ReadNumber(base + "/type", adapter.hardwareType) ||
            !ReadLine(base + "/address", address) || !ParseAddress(address, adapter.address)) {
            continue;
        }
        ReadNumber(base + "/mtu", adapter.mtu);
        struct stat info;
        adapter.hardware = lstat((base + "/device").c_str(), &info) == 0;
        adapters.push_back(std::move(adapter));
    }
    closedir(directory);
    return 0;
}

bool IsTunnelHardwareType(uint32_t hardwareType) {
    switch (hardwareType) {
        case ARPHRD_TUNNEL:
        case ARPHRD_TUNNEL6:
        case ARPHRD_SIT:
        case ARPHRD_IPGRE:
        case ARPHRD_NONE:
            return true;
        default:
            return false;
    }
}
