/*
 * Checks how AppUtils picks a machine identifier. IsUsableMacAddress refuses addresses that are
 * null, not six bytes long, all zero, locally administered or matching a list of prefixes of
 * differing lengths. GetMachineIdentifier returns the usable address of the adapter with the
 * lowest index; failing that, it derives an address-shaped identifier from the first valid
 * machine-id file, and failing that too it returns false. The fixture supplies sources whose
 * adapter listing is a lambda returning a fixed list and error code, with the machine-id files in
 * a scratch folder, so no test reads this machine's network or files.
 */
#include <QRegularExpression>
#include <QSysInfo>

#include <net/if_arp.h>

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
    // The row numbers refer to the prefix list inside IsUsableMacAddress. Prefixes may be two,
    // three or five bytes long, and only a full prefix match refuses an address, as the byte-5
    // case shows. First byte 0x0A (binary 1010) has the 0x02 bit set, just like 0x02.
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
    // Besides the prefix and local-bit rules, length is exact: five and seven bytes are both
    // refused.
    for (const Case& c : cases) {
        EXPECT_EQ(c.usable, AppUtils::IsUsableMacAddress(c.address.data(), static_cast<uint32_t>(c.address.size())))
            << c.name;
    }
    // A null pointer is refused even with a valid length.
    EXPECT_FALSE(AppUtils::IsUsableMacAddress(nullptr, 6));
}

// Names each adapter "if" plus its index, the name the debug dump prints later.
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
        // The list and error code are captured by value, so the sources outlive the argument. Each
        // call replaces out with the same list and returns the same code.
        sources.listAdapters = [adapters, error](std::vector<NetworkAdapter>& out) {
            out = adapters;
            return error;
        };
        // Tried in this order; the second file serves only when the first holds no valid id.
        sources.machineIdFiles = {folder / "etc-machine-id", folder / "dbus-machine-id"};
        return sources;
    }
    void WriteFile(const std::string& name, const std::string& text) { std::ofstream(folder / name) << text; }

    testsupport::ScratchFolder folder;
};

constexpr char kMachineId[] = "3d1219c7c4c5404aaa1f6d2a48adfda4\n";
constexpr char kOtherMachineId[] = "0f5e4c1b9a8d4e7f8a6b5c4d3e2f1a0b\n";

// Six upper-case hexadecimal bytes joined by ":", the first with the locally administered bit set
// and the group bit clear.
bool IsDerivedForm(const QString& id) {
    // Static, so the pattern is compiled once for all calls.
    static const QRegularExpression kForm(QStringLiteral("^[0-9A-F]{2}(:[0-9A-F]{2}){5}$"));
    if (!kForm.match(id).hasMatch()) {
        return false;
    }
    // For example, 0x02 and 0x06 pass, 0x03 fails on the group bit, and 0x04 fails because the
    // local bit is clear.
    const int first = id.left(2).toInt(nullptr, 16);
    return (first & 0x02) != 0 && (first & 0x01) == 0;
}

TEST_F(MachineIdentifierTest, LowestUsableIndexWinsWhateverTheOrderAndOverTheMachineId) {
    WriteFile("etc-machine-id", kMachineId);
    // The adapters at indexes 1 and 2 are all refused, by hardware type or by address, so index 3
    // beats index 7 in either listing order. Its address comes back upper case and joined by ":".
    const NetworkAdapter high = Adapter(7, ARPHRD_ETHER, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
    const NetworkAdapter low = Adapter(3, ARPHRD_ETHER, {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0x05});
    const NetworkAdapter loopback = Adapter(1, ARPHRD_LOOPBACK, {0, 0, 0, 0, 0, 0});
    const NetworkAdapter tunnel = Adapter(2, ARPHRD_SIT, {0x00, 0x11, 0x12, 0x13, 0x14, 0x15});
    const NetworkAdapter virtualMachine = Adapter(1, ARPHRD_ETHER, {0x08, 0x00, 0x27, 0x01, 0x02, 0x03});
    for (const auto& adapters : {std::vector<NetworkAdapter>{high, low, loopback, tunnel, virtualMachine},
                                 std::vector<NetworkAdapter>{tunnel, virtualMachine, low, loopback, high}}) {
        // Starts non-empty to show that the result replaces it.
        QString id = "stale";
        ASSERT_TRUE(AppUtils::GetMachineIdentifier(id, Listing(adapters)));
        EXPECT_EQ(QString("A0:B1:C2:D3:E4:05"), id);
    }
    // The machine-id file exists, but no fallback is logged, so it was never consulted.
    EXPECT_EQ(0u, log.Count("Main machine id failed, trying alternate"));
}

TEST_F(MachineIdentifierTest, WithoutAUsableAdapterTheMachineIdGivesAStableIdentifierOfItsOwn) {
    // The cloud machine's only card: locally administered (02:fc:...), so refused.
    const auto sources = Listing({Adapter(2, ARPHRD_ETHER, {0x02, 0xFC, 0x00, 0x00, 0x00, 0x01}),
                                  Adapter(1, ARPHRD_LOOPBACK, {0, 0, 0, 0, 0, 0})});
    WriteFile("etc-machine-id", kMachineId);
    QString first;
    // The only Ethernet card has first byte 0x02 and the loopback has the wrong type, so the
    // identifier comes from the first machine-id file.
    ASSERT_TRUE(AppUtils::GetMachineIdentifier(first, sources));
    EXPECT_TRUE(IsDerivedForm(first)) << first.toStdString();
    EXPECT_EQ(1u, log.Count(TRACE_INFO, "Main machine id failed, trying alternate"));
    EXPECT_EQ(1u, log.Count(TRACE_INFO,
                            "No usable network adapter: the machine identifier is derived from the "
                            "machine id in " +
                                folder / "etc-machine-id"));
    // The raw id never appears, neither in the identifier nor in the log.
    EXPECT_FALSE(QString(first).remove(QLatin1Char(':')).toLower().contains("3d1219"));
    EXPECT_EQ(0u, log.CountContaining("3d1219c7"));

    // Each repeated call through GetSystemMachineIdentifier gives the same derived value for the
    // same file.
    for (int call = 0; call < 3; ++call) {
        QString again;
        ASSERT_TRUE(AppUtils::GetSystemMachineIdentifier(again, sources));
        EXPECT_EQ(first, again);
    }

    // Another machine, another identifier; D-Bus's copy serves when systemd's file is missing or
    // not yet written.
    WriteFile("etc-machine-id", "uninitialized\n");
    // The first file no longer holds a valid id, so the second file's different id yields a
    // different identifier. Putting the first id into the second file restores the first
    // identifier, so the value follows the id and not the file it came from.
    WriteFile("dbus-machine-id", kOtherMachineId);
    QString other;
    ASSERT_TRUE(AppUtils::GetMachineIdentifier(other, sources));
    EXPECT_TRUE(IsDerivedForm(other)) << other.toStdString();
    EXPECT_NE(first, other);
    WriteFile("dbus-machine-id", kMachineId);
    ASSERT_TRUE(AppUtils::GetMachineIdentifier(other, sources));
    EXPECT_EQ(first, other);
}

TEST_F(MachineIdentifierTest, NoAdapterAndNoMachineIdFails) {
    const auto sources = Listing({Adapter(2, ARPHRD_TUNNEL, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E})});
    // Starts non-empty to show that a failure clears the output.
    QString id = "from -m";
    EXPECT_FALSE(AppUtils::GetMachineIdentifier(id, sources));
    EXPECT_TRUE(id.isEmpty());
    EXPECT_EQ(1u, log.Count(TRACE_INFO, "Main machine id failed, trying alternate"));
    // The warning names both files tried, in order, separated by ", ".
    EXPECT_EQ(1u,
              log.Count(TRACE_WARNING, "No usable network adapter, and no machine id in " + folder / "etc-machine-id" +
                                           ", " + folder / "dbus-machine-id" + ": no machine identifier"));

    // Neither an empty file nor arbitrary text counts as a machine id.
    WriteFile("etc-machine-id", "");
    WriteFile("dbus-machine-id", "not a machine id at all\n");
    EXPECT_FALSE(AppUtils::GetMachineIdentifier(id, sources));
}

TEST_F(MachineIdentifierTest, FailedListingIsLoggedAndTheAlternateWayUsed) {
    WriteFile("dbus-machine-id", kMachineId);
    QString id;
    // The listing fails with EMFILE and no adapters: the error code is logged and the machine-id
    // fallback still succeeds.
    EXPECT_TRUE(AppUtils::GetMachineIdentifier(id, Listing({}, EMFILE)));
    EXPECT_TRUE(IsDerivedForm(id));
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, "GetAdapatersAddresses failed with error " + std::to_string(EMFILE)));
}

TEST_F(MachineIdentifierTest, DebugDumpListsTheAdaptersTheMachineIdFileAndTheIdentifier) {
    WriteFile("dbus-machine-id", kMachineId);
    // The dump puts each adapter's details on one log line with escaped newlines, then logs the
    // file used and the final identifier; the raw id never appears.
    AppUtils::DumpMachineIdentifierDebugInfo(Listing({Adapter(3, ARPHRD_ETHER, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E})}));
    EXPECT_EQ(1u, log.CountContaining("IfIndex 3\\nName: if3\\nPhysical Address (6): 00:1A:2B:3C:4D:5E"));
    EXPECT_EQ(1u, log.Count("Machine id file: " + folder / "dbus-machine-id"));
    EXPECT_EQ(1u, log.Count("Machine identifier: 00:1A:2B:3C:4D:5E"));
    EXPECT_EQ(0u, log.CountContaining("3d1219c7"));
}

TEST(ComputerNameTest, NamesFromTheEnvironmentAndTheHost) {
    struct Case {
        const char* variable;
        bool ok;
        const char* name;
    };
    // Traced from the cases: names are lower-cased and lose spaces, apostrophes, ":" and "@",
    // while "-" and "_" stay. A result shorter than two characters ("X" or "' X" giving "x") is
    // refused and clears the output. A character the check rejects survives stripping and refuses
    // the whole name.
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
    // This branch runs only where this host's name passes the same rules, so the test holds on any
    // machine.
    if (host.size() > 1 && !AppUtils::HasInvalidNameCharacters(host)) {
        EXPECT_TRUE(AppUtils::GetComputerPrettyName(name));
        EXPECT_EQ(host, name);
    }
}

}  // namespace
