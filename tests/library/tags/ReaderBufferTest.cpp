#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "library/tags/ReaderBuffer.h"

namespace {

// A thread's buffer serves its next reader as it is; a reader inside another gets one of its own;
// a huge buffer goes back to the system once used; another thread has buffers of its own.
TEST(ReaderBufferTest, ReusedPerThreadAndSlot) {
    const char* first = nullptr;
    {
        ReaderBuffer buffer(ReaderBuffer::kTag);
        first = buffer.Resize(100000);
        ASSERT_NE(first, nullptr);
        std::memcpy(buffer.Data(), "kept", 4);
        ReaderBuffer inner(ReaderBuffer::kTag);
        EXPECT_NE(inner.Resize(100000), first);
        ReaderBuffer other(ReaderBuffer::kHash);
        EXPECT_NE(other.Resize(100000), first);
    }
    {
        ReaderBuffer again(ReaderBuffer::kTag);
        EXPECT_EQ(again.Data(), first);
        ASSERT_EQ(again.Size(), 100000u);
        EXPECT_EQ(std::memcmp(again.Data(), "kept", 4), 0);
        EXPECT_EQ(again.Resize(50), first) << "a smaller size keeps the memory";
        std::thread([first] {
            ReaderBuffer elsewhere(ReaderBuffer::kTag);
            EXPECT_NE(elsewhere.Resize(100000), first);
        }).join();
        ASSERT_NE(again.Resize(ReaderBuffer::kKeptCapacity + 1), nullptr);
    }
    ReaderBuffer released(ReaderBuffer::kTag);
    EXPECT_EQ(released.Size(), 0u) << "a buffer over the kept capacity is not kept";
    EXPECT_LE(released.Bytes().capacity(), ReaderBuffer::kKeptCapacity);
}

}  // namespace
