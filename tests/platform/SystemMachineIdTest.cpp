/*
 * Checks reading a 16-byte machine id from the first candidate file that holds a valid one, and
 * deriving a six-byte address from such an id. ReadSystemMachineId takes the paths in order and
 * passes over missing paths, directories and files without one acceptable id. It fills the id and
 * reports the path it took; with nothing found it returns false and clears that path.
 * DeriveMachineAddress must be repeatable, locally administered and single-station.
 */
#include <array>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ScratchFolder.h"
#include "platform/SystemMachineId.h"

namespace {

TEST(SystemMachineIdTest, OnlyAMachineIdIsTakenAndTheFirstFileThatHoldsOneWins) {
    struct Case {
        const char* name;
        std::string first;  // "" leaves the first file out
        bool read;          // the first file is taken
    };
    const Case cases[] = {
        {"as systemd writes it", "3d1219c7c4c5404aaa1f6d2a48adfda4\n", true},
        {"upper case, no line end", "3D1219C7C4C5404AAA1F6D2A48ADFDA4", true},
        {"a first boot's placeholder", "uninitialized\n", false},
        {"empty", "", false},
        {"31 digits", "3d1219c7c4c5404aaa1f6d2a48adfda\n", false},
        {"33 digits", "3d1219c7c4c5404aaa1f6d2a48adfda44\n", false},
        {"not hexadecimal", "3d1219c7c4c5404aaa1f6d2a48adfdaz\n", false},
        {"all zero", "00000000000000000000000000000000\n", false},
        {"a second line", "3d1219c7c4c5404aaa1f6d2a48adfda4\nmore\n", false},
    };
    for (const Case& c : cases) {
        testsupport::ScratchFolder folder;
        std::ofstream(folder / "first") << c.first;
        // The second file always holds a valid id, so a rejected first file shows up as a switch
        // to it.
        std::ofstream(folder / "second") << "0f5e4c1b9a8d4e7f8a6b5c4d3e2f1a0b\n";
        std::array<uint8_t, 16> id{};
        std::string used;
        ASSERT_TRUE(ReadSystemMachineId({folder / "missing", folder / "first", folder / "second"}, id, used)) << c.name;
        EXPECT_EQ(used, c.read ? folder / "first" : folder / "second") << c.name;
        // id[0] and id[15] are the first and last hex pairs: 3d1219…a4 gives 0x3D and 0xA4, and
        // the second file gives 0x0F and 0x0B.
        EXPECT_EQ(id[0], c.read ? 0x3D : 0x0F) << c.name;
        EXPECT_EQ(id[15], c.read ? 0xA4 : 0x0B) << c.name;
    }
    testsupport::ScratchFolder empty;
    std::array<uint8_t, 16> id{};
    std::string used = "stale";
    // Here a missing path and a directory both fail, and the stale used path is emptied.
    EXPECT_FALSE(ReadSystemMachineId({empty / "missing", empty.Path()}, id, used));
    EXPECT_TRUE(used.empty());
    EXPECT_FALSE(ReadSystemMachineId({}, id, used));
}

TEST(SystemMachineIdTest, DerivedAddressIsStableDistinctAndNeverAnAdaptersAddress) {
    std::set<std::array<uint8_t, 6>> seen;
    // The ids differ only in their first byte, so 256 distinct addresses show that byte reaches
    // the output.
    for (int i = 0; i < 256; ++i) {
        std::array<uint8_t, 16> id{};
        id[0] = static_cast<uint8_t>(i);
        id[15] = 0x5A;
        const std::array<uint8_t, 6> address = DeriveMachineAddress(id);
        EXPECT_EQ(address, DeriveMachineAddress(id));
        // With the locally administered bit set, the address cannot match one assigned by a
        // vendor.
        EXPECT_NE(address[0] & 0x02, 0) << i;  // locally administered
        EXPECT_EQ(address[0] & 0x01, 0) << i;  // one station, not a group
        seen.insert(address);
    }
    EXPECT_EQ(seen.size(), 256u);
}

}  // namespace
