// The fixed-order reads of the container and tag readers, at an odd address and with the top bit set.
#include <gtest/gtest.h>

#include "base/ByteOrder.h"

namespace {

// Eight bytes after one byte of offset, so no read is aligned.
constexpr unsigned char kBytes[] = {0x00, 0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xF8};
constexpr const unsigned char* kAt = kBytes + 1;

static_assert(ReadBe16(kAt) == 0x8102);
static_assert(ReadBe24(kAt) == 0x810203);
static_assert(ReadBe32(kAt) == 0x81020304u);
static_assert(ReadBe64(kAt) == 0x81020304050607F8ull);
static_assert(ReadLe16(kAt) == 0x0281);
static_assert(ReadLe32(kAt) == 0x04030281u);
static_assert(ReadLe64(kAt) == 0xF807060504030281ull);

TEST(ByteOrderTest, AllOnesAndZerosReadWhole) {
    const unsigned char ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const unsigned char zeros[8] = {};
    EXPECT_EQ(0xFFFFu, ReadBe16(ones));
    EXPECT_EQ(0xFFFFFFu, ReadBe24(ones));
    EXPECT_EQ(0xFFFFFFFFu, ReadLe32(ones));
    EXPECT_EQ(~0ull, ReadBe64(ones));
    EXPECT_EQ(~0ull, ReadLe64(ones));
    EXPECT_EQ(0u, ReadBe64(zeros));
    EXPECT_EQ(0u, ReadLe16(zeros));
}

}  // namespace
