/*
 * Checks SortedIdSet, which is filled with Add in any order and then sealed. After that it answers
 * Contains and Remove and lists Remaining in ascending order. Restore brings back every id that
 * was sealed in, and Clear followed by Seal gives an empty set. The second test runs the same
 * checks on a widely spread set and a close one, which the set keeps in two different ways.
 */
#include <vector>

#include <gtest/gtest.h>

#include "library/database/SortedIdSet.h"

namespace {

TEST(SortedIdSetTest, FilledInAnyOrderThenTakenFrom) {
    SortedIdSet ids;
    EXPECT_TRUE(ids.Empty());
    for (unsigned id : {7u, 3u, 11u, 3u, 5u}) {
        ids.Add(id);
    }
    // Seal comes after every Add and before any query; the five adds, with 3 given twice, leave
    // four ids.
    ids.Seal();
    EXPECT_EQ(ids.Size(), 4u) << "the repeated 3 counts once";
    EXPECT_EQ(ids.Remaining(), (std::vector<unsigned>{3, 5, 7, 11}));
    EXPECT_TRUE(ids.Contains(5));
    EXPECT_FALSE(ids.Contains(4));
    EXPECT_FALSE(ids.Contains(12));

    EXPECT_TRUE(ids.Remove(5));
    EXPECT_FALSE(ids.Remove(5)) << "already taken";
    EXPECT_FALSE(ids.Remove(6)) << "never there";
    EXPECT_FALSE(ids.Contains(5));
    EXPECT_EQ(ids.Size(), 3u);
    EXPECT_EQ(ids.Remaining(), (std::vector<unsigned>{3, 7, 11}));

    for (unsigned id : {3u, 7u, 11u}) {
        EXPECT_TRUE(ids.Remove(id));
    }
    EXPECT_TRUE(ids.Empty());
    EXPECT_TRUE(ids.Remaining().empty());

    // Every id sealed in is back for another round.
    ids.Restore();
    // The 5 removed first and the 3, 7 and 11 removed later all come back.
    EXPECT_EQ(ids.Remaining(), (std::vector<unsigned>{3, 5, 7, 11}));
    EXPECT_TRUE(ids.Remove(7));
    EXPECT_EQ(ids.Size(), 3u);

    ids.Clear();
    // A cleared set still needs Seal before queries, and then nothing is in it, not even 0.
    ids.Seal();
    EXPECT_FALSE(ids.Contains(0));
    EXPECT_FALSE(ids.Remove(0));
}

// Ids spread far apart (the set is then kept sorted and searched) behave as close ones (a bitmap).
TEST(SortedIdSetTest, FarApartIdsAsCloseOnes) {
    for (const std::vector<unsigned>& sealed :
         {std::vector<unsigned>{9, 2, 4000000000u, 70, 2}, std::vector<unsigned>{9, 2, 400, 70, 2}}) {
        SortedIdSet ids;
        for (unsigned id : sealed) {
            ids.Add(id);
        }
        ids.Seal();
        // far is the third value added: 4000000000 in the first round and 400 in the second.
        const unsigned far = sealed[2];
        EXPECT_EQ(ids.Remaining(), (std::vector<unsigned>{2, 9, 70, far}));
        // far - 1 and far + 1 probe both sides of the largest id, and 0, 1, 3 and 71 probe the
        // gaps around the small ones.
        for (unsigned absent : {0u, 1u, 3u, 71u, far - 1, far + 1}) {
            EXPECT_FALSE(ids.Contains(absent)) << absent;
            EXPECT_FALSE(ids.Remove(absent)) << absent;
        }
        EXPECT_TRUE(ids.Remove(far));
        EXPECT_TRUE(ids.Remove(2));
        EXPECT_FALSE(ids.Contains(far));
        EXPECT_EQ(ids.Remaining(), (std::vector<unsigned>{9, 70}));
        // Size is 4 and not 5 after Restore, because the 2 added twice was only ever one id.
        ids.Restore();
        EXPECT_EQ(ids.Size(), 4u);
        EXPECT_TRUE(ids.Contains(far));
    }
}

}  // namespace
