/*
 * Lists the machine's link-level entries from getifaddrs as NetworkAdapter records, and tells
 * which hardware types are tunnels or have no hardware.
 */
#include "platform/NetworkAdapters.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

int ListPacketAdapters(std::vector<NetworkAdapter>& adapters) {
    adapters.clear();
    ifaddrs* list = nullptr;
    // On failure the errno is returned and adapters stays empty, since it was cleared first.
    if (getifaddrs(&list) != 0) {
        return errno;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Only packet-family entries carry the hardware address; IPv4, IPv6 and address-less
        // entries are skipped.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) {
            continue;
        }
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        NetworkAdapter adapter;
        adapter.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
        adapter.index = static_cast<uint32_t>(link->sll_ifindex);
        adapter.hardwareType = link->sll_hatype;
        // The reported length can exceed the fixed address array; a reported 20 copies only
        // sizeof(sll_addr) bytes.
        const size_t length = std::min<size_t>(link->sll_halen, sizeof(link->sll_addr));
        adapter.address.assign(link->sll_addr, link->sll_addr + length);
        adapter.flags = entry->ifa_flags;
        adapters.push_back(std::move(adapter));
    }
    freeifaddrs(list);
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
