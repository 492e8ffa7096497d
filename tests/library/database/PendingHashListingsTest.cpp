/*
 * Checks that PendingHashListings keeps, for each hash string, the ids added under it, and that a
 * repeated id under one hash is kept once. It also checks that Find appends to the caller's vector
 * and that Clear leaves nothing.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/database/PendingHashListings.h"

namespace {

// Starts from an empty vector so that only the hash's ids come back, then sorts them because the
// test does not rely on the order Find yields.
std::vector<unsigned> Found(const PendingHashListings& pending, const std::string& hash) {
    std::vector<unsigned> ids;
    pending.Find(hash, ids);
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST(PendingHashListingsTest, KeepsEachSongsIdsUnderItsHashUntilCleared) {
    const std::string a(32, 'a');
    const std::string b(32, 'b');
    PendingHashListings pending;
    EXPECT_TRUE(pending.Empty());
    pending.Add(a, 7);
    pending.Add(b, 3);
    pending.Add(a, 12);  // a copy of the song
    pending.Add(a, 7);   // the same listing read back after a retry
    // Four adds give 3, since the repeated pair (a, 7) counts once.
    EXPECT_EQ(pending.Size(), 3u);
    EXPECT_EQ(Found(pending, a), (std::vector<unsigned>{7, 12}));
    EXPECT_EQ(Found(pending, b), (std::vector<unsigned>{3}));
    EXPECT_TRUE(Found(pending, std::string(32, 'c')).empty());

    std::vector<unsigned> ids{99};
    pending.Find(b, ids);
    EXPECT_EQ(ids, (std::vector<unsigned>{99, 3})) << "appended to what the caller has";

    pending.Clear();
    EXPECT_TRUE(pending.Empty());
    EXPECT_EQ(pending.Size(), 0u);
    EXPECT_TRUE(Found(pending, a).empty());
}

}  // namespace
