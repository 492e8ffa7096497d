#include <QSysInfo>

#include <net/if_arp.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "ScopedEnvironment.h"
#include "ScratchFolder.h"
#include "base/Trace.h"
#include "ui/common/AppUtils.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(IsUsableMacAddressTest, ExclusionRules) {
    struct Case {
        const char* name;
        Bytes address;
        bool usable;
    };
    const Case cases[] = {
        {"ordinary", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, true},
        {"row 2 by its 3-byte prefix", {0x00, 0x50, 0x56, 0x12, 0x34, 0x56}, false},
        {"locally administered 0x02", {0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, false},
        {"locally administered 0x0A", {0x0A, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, false},
        {"row 10 by its 5-byte prefix", {0x65, 0x90, 0x07, 0x42, 0xF1, 0x77}, false},
        {"row 10 differs in byte 5", {0x65, 0x90, 0x07, 0x42, 0xF0, 0x77}, true},
        {"row 11 by its 2-byte prefix", {0x00, 0xFF, 0x01, 0x02, 0x03, 0x04}, false},
        {"row 53, the last", {0x00, 0x21, 0x9B, 0x2A, 0x0A, 0x9C}, false},
        {"all zero", {0, 0, 0, 0, 0, 0}, false},
        {"five bytes", {0x00, 0x1A, 0x2B, 0x3C, 0x4D}, false},
        {"seven bytes", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.usable, AppUtils::IsUsableMacAddress(c.address.data(), static_cast<uint32_t>(c.address.size())))
            << c.name;
    }
    EXPECT_FALSE(AppUtils::IsUsableMacAddress(nullptr, 6));
}

NetworkAdapter Adapter(uint32_t index, uint32_t type, Bytes address) {
    NetworkAdapter adapter;
    adapter.name = "if" + std::to_string(index);
    adapter.index = index;
    adapter.hardwareType = type;
    adapter.address = std::move(address);
    return adapter;
}

class MachineIdentifierTest : public testsupport::LogCaptureTest {
protected:
    AppUtils::MachineIdentifierSources Listing(std::vector<NetworkAdapter> adapters, int error = 0) {
        AppUtils::MachineIdentifierSources sources;
        sources.listAdapters = [adapters, error](std::vector<NetworkAdapter>& out) {
            out = adapters;
            return error;
        };
        sources.sysfsFolder = folder / "net";
        return sources;
    }
    // One interface folder of a fake /sys/class/net.
    void AddSysfsInterface(const std::string& name, int index, int type, const std::string& address, bool device) {
        const std::string base = folder / ("net/" + name);
        mkdir((folder / "net").c_str(), 0700);
        mkdir(base.c_str(), 0700);
        std::ofstream(base + "/ifindex") << index << "\n";
        std::ofstream(base + "/type") << type << "\n";
        std::ofstream(base + "/address") << address << "\n";
        std::ofstream(base + "/mtu") << 1500 << "\n";
        if (device) {
            mkdir((base + "/device").c_str(), 0700);
        }
    }

    testsupport::ScratchFolder folder;
};

TEST_F(MachineIdentifierTest, LowestUsableIndexWinsWhateverTheOrder) {
    const NetworkAdapter high = Adapter(7, ARPHRD_ETHER, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
    const NetworkAdapter low = Adapter(3, ARPHRD_ETHER, {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0x05});
    const NetworkAdapter loopback = Adapter(1, ARPHRD_LOOPBACK, {0, 0, 0, 0, 0, 0});
    const NetworkAdapter tunnel = Adapter(2, ARPHRD_SIT, {0x00, 0x11, 0x12, 0x13, 0x14, 0x15});
    const NetworkAdapter virtualMachine = Adapter(1, ARPHRD_ETHER, {0x08, 0x00, 0x27, 0x01, 0x02, 0x03});
    for (const auto& adapters : {std::vector<NetworkAdapter>{high, low, loopback, tunnel, virtualMachine},
                                 std::vector<NetworkAdapter>{tunnel, virtualMachine, low, loopback, high}}) {
        QString id = "stale";
        ASSERT_TRUE(AppUtils::GetMachineIdentifier(id, Listing(adapters)));
        EXPECT_EQ(QString("A0:B1:C2:D3:E4:05"), id);
    }
    EXPECT_EQ(0u, log.Count("Main machine id failed, trying alternate"));
}

TEST_F(MachineIdentifierTest, NothingUsableFallsBackToTheDeviceInterfacesAndElseFails) {
    const auto sources = Listing({Adapter(2, ARPHRD_TUNNEL, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E})});
    QString id = "from -m";
    EXPECT_FALSE(AppUtils::GetMachineIdentifier(id, sources));
    EXPECT_TRUE(id.isEmpty());
    EXPECT_EQ(1u, log.Count(TRACE_INFO, "Main machine id failed, trying alternate"));

    // Only interfaces with a device entry count; the lowest index among them wins.
    AddSysfsInterface("veth0", 4, ARPHRD_ETHER, "00:aa:bb:cc:dd:01", false);
    AddSysfsInterface("eth1", 9, ARPHRD_ETHER, "00:aa:bb:cc:dd:09", true);
    AddSysfsInterface("eth0", 6, ARPHRD_ETHER, "00:aa:bb:cc:dd:06", true);
    AddSysfsInterface("gre0", 5, ARPHRD_IPGRE, "00:aa:bb:cc:dd:05", true);
    AddSysfsInterface("lo", 1, ARPHRD_LOOPBACK, "00:00:00:00:00:00", false);
    EXPECT_TRUE(AppUtils::GetMachineIdentifier(id, sources));
    EXPECT_EQ(QString("00:AA:BB:CC:DD:06"), id);
}

TEST_F(MachineIdentifierTest, FailedListingIsLoggedAndTheAlternateWayUsed) {
    AddSysfsInterface("eth0", 2, ARPHRD_ETHER, "00:aa:bb:cc:dd:02", true);
    QString id;
    EXPECT_TRUE(AppUtils::GetMachineIdentifier(id, Listing({}, EMFILE)));
    EXPECT_EQ(QString("00:AA:BB:CC:DD:02"), id);
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, "GetAdapatersAddresses failed with error " + std::to_string(EMFILE)));

    AppUtils::MachineIdentifierSources missing = Listing({}, EMFILE);
    missing.sysfsFolder = folder / "absent";
    EXPECT_FALSE(AppUtils::GetMachineIdentifier(id, missing));
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, "GetIfTable failed with error " + std::to_string(ENOENT)));
}

TEST_F(MachineIdentifierTest, DebugDumpListsBothWaysAndTheIdentifier) {
    AddSysfsInterface("eth0", 2, ARPHRD_ETHER, "00:aa:bb:cc:dd:02", true);
    AppUtils::DumpMachineIdentifierDebugInfo(Listing({Adapter(3, ARPHRD_ETHER, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E})}));
    EXPECT_EQ(1u, log.CountContaining("IfIndex 3\nName: if3\nPhysical Address (6): 00:1A:2B:3C:4D:5E\n"));
    EXPECT_EQ(1u, log.CountContaining("IfIndex 2\nAlias: eth0\nPhysical Address (6): 00:AA:BB:CC:DD:02\nMTU: 1500\n"));
    EXPECT_EQ(1u, log.Count("Machine identifier: 00:1A:2B:3C:4D:5E"));
}

TEST(ComputerNameTest, NamesFromTheEnvironmentAndTheHost) {
    struct Case {
        const char* variable;
        bool ok;
        const char* name;
    };
    const Case cases[] = {
        {"Ann's PC", true, "annspc"},
        {"Build-Server_2", true, "build-server_2"},
        {"a:b@c", true, "abc"},
        {"X", false, ""},
        {"' X", false, ""},
        {"pc\xD7\x90", false, ""},      // a right-to-left letter stays and refuses the name
        {"pc\xEE\x80\x81", false, ""},  // a private-use character likewise
    };
    testsupport::ScopedEnvironment environment;
    for (const Case& c : cases) {
        environment.Set("COMPUTERNAME", c.variable);
        QString name = "old";
        EXPECT_EQ(c.ok, AppUtils::GetComputerPrettyName(name)) << c.variable;
        EXPECT_EQ(QString::fromUtf8(c.name), name) << c.variable;
    }
    EXPECT_TRUE(AppUtils::HasInvalidNameCharacters(QString::fromUtf8("\xD9\xA3")));  // an Arabic digit
    EXPECT_FALSE(AppUtils::HasInvalidNameCharacters("plain-name"));

    environment.Unset("COMPUTERNAME");
    const QString host = QSysInfo::machineHostName().toLower();
    QString name;
    if (host.size() > 1 && !AppUtils::HasInvalidNameCharacters(host)) {
        EXPECT_TRUE(AppUtils::GetComputerPrettyName(name));
        EXPECT_EQ(host, name);
    }
}

}  // namespace
