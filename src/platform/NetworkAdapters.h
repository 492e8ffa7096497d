// The computer's network adapters as the machine identifier needs them: their interface index,
// hardware type and hardware address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct NetworkAdapter {
    std::string name;
    uint32_t index = 0;            // interface index
    uint32_t hardwareType = 0;     // ARPHRD_* value
    std::vector<uint8_t> address;  // hardware address, as long as the adapter gives it
    uint32_t flags = 0;            // IFF_* flags
};

// One getifaddrs walk of the AF_PACKET entries. Returns 0 with the adapters, else the errno value
// of the failed call.
int ListPacketAdapters(std::vector<NetworkAdapter>& adapters);

// Tunnels and interfaces without hardware (IP-in-IP, IPv6 tunnels, SIT, GRE, none): never the
// source of a machine identifier.
bool IsTunnelHardwareType(uint32_t hardwareType);
