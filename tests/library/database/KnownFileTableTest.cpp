#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "library/database/KnownFileTable.h"

namespace {

using File = KnownFileTable::File;

TEST(KnownFileTableTest, EveryRowIsMetOnceByRootAndPath) {
    KnownFileTable table;
    std::vector<std::string> paths;
    for (int i = 0; i < 5000; ++i) {
        paths.push_back("Artist " + std::to_string(i % 50) + "/Album/Track " + std::to_string(i) + ".mp3");
    }
    for (size_t i = 0; i < paths.size(); ++i) {
        table.Add(1, paths[i], {static_cast<unsigned>(i + 10), false, static_cast<uint32_t>(i), 1600000000});
    }
    table.Add(2, paths[0], {7, false, 99, 5});       // the same path below another root
    table.Add(1, "Artist 0", {8, true, 0, 0});       // a folder
    table.Add(1, std::string(), {9, true, 0, 0});    // the root's own row
    table.Seal();
    EXPECT_EQ(table.Size(), paths.size() + 3);

    File file;
    for (size_t i = 0; i < paths.size(); ++i) {
        ASSERT_TRUE(table.Meet(1, paths[i], file)) << paths[i];
        EXPECT_EQ(file.id, i + 10);
        EXPECT_FALSE(file.isFolder);
        EXPECT_EQ(file.size, i);
        EXPECT_EQ(file.modified, 1600000000u);
        EXPECT_FALSE(table.Meet(1, paths[i], file)) << "a path is met once";
    }
    ASSERT_TRUE(table.Meet(2, paths[0], file));
    EXPECT_EQ(file.id, 7u);
    EXPECT_EQ(file.size, 99u);
    ASSERT_TRUE(table.Meet(1, "Artist 0", file));
    EXPECT_TRUE(file.isFolder);
    ASSERT_TRUE(table.Meet(1, "", file));
    EXPECT_EQ(file.id, 9u);

    EXPECT_FALSE(table.Meet(1, "Artist 0/Album/Track 0.mp", file)) << "a prefix is another path";
    EXPECT_FALSE(table.Meet(3, paths[1], file)) << "a root without rows";
    EXPECT_FALSE(table.Meet(1, "new.mp3", file));

    // Kept for the next update: every path is met once more, with what was read.
    table.ForgetMet();
    EXPECT_EQ(table.Size(), paths.size() + 3);
    ASSERT_TRUE(table.Meet(1, paths[42], file));
    EXPECT_EQ(file.id, 52u);
    EXPECT_FALSE(table.Meet(1, paths[42], file));
    ASSERT_TRUE(table.Meet(1, "Artist 0", file));
    EXPECT_TRUE(file.isFolder);

    table.Clear();
    EXPECT_EQ(table.Size(), 0u);
    EXPECT_FALSE(table.Meet(2, paths[0], file));
}

// Known paths of one folder whose names share a hash are never told apart by the hash: all of
// them are left to the database, while the rest are still known.
TEST(KnownFileTableTest, NamesThatShareAHashAreLeftToTheDatabase) {
    KnownFileTable table([](std::string_view name) { return static_cast<uint64_t>(name.size()); });
    table.Add(1, "a.mp3", {1, false, 10, 20});
    table.Add(1, "b.mp3", {2, false, 10, 20});
    table.Add(1, "longer.mp3", {3, false, 30, 40});
    table.Add(1, "", {4, true, 0, 0});              // the root's own row
    table.Add(1, "sub/b.mp3", {5, false, 10, 20});  // the same hash in another folder
    table.Seal();

    File file;
    EXPECT_FALSE(table.Meet(1, "a.mp3", file));
    EXPECT_FALSE(table.Meet(1, "b.mp3", file));
    EXPECT_FALSE(table.Meet(1, "c.mp3", file));
    ASSERT_TRUE(table.Meet(1, "longer.mp3", file));
    EXPECT_EQ(file.id, 3u);
    ASSERT_TRUE(table.Meet(1, "", file));
    EXPECT_EQ(file.id, 4u);
    ASSERT_TRUE(table.Meet(1, "sub/b.mp3", file));
    EXPECT_EQ(file.id, 5u);
}

// The changes an update made itself, applied at its end, in the order it made them: the table then
// answers as one read from the rows would, and every path counts as not met.
TEST(KnownFileTableTest, AnUpdatesOwnChangesAreAppliedInOrder) {
    KnownFileTable table;
    table.Add(1, "Artist/Album/01.mp3", {10, false, 100, 1000});
    table.Add(1, "Artist/Album/02.mp3", {11, false, 200, 2000});
    table.Add(1, "Artist/Album", {12, true, 0, 0});
    table.Add(1, "Artist/Other/01.mp3", {13, false, 300, 3000});
    table.Seal();
    File file;
    ASSERT_TRUE(table.Meet(1, "Artist/Album/01.mp3", file));

    using Change = KnownFileTable::Change;
    const std::vector<Change> changes = {
        {table.KeyOf(1, "Artist/Album/02.mp3"), false, {}},                     // gone
        {table.KeyOf(1, "Artist/Other/01.mp3"), false, {}},                     // changed: gone,
        {table.KeyOf(1, "Artist/Other/01.mp3"), true, {20, false, 301, 3001}},  // then read anew
        {table.KeyOf(1, "Artist/New/03.mp3"), true, {21, false, 400, 4000}},    // new, in a new folder
        {table.KeyOf(1, "Artist/New"), true, {22, true, 0, 0}},
        {table.KeyOf(2, "Artist/Album/01.mp3"), true, {23, false, 500, 5000}},  // the same path below another root
    };
    table.Apply(changes);
    EXPECT_EQ(table.Size(), 6u);

    EXPECT_FALSE(table.Meet(1, "Artist/Album/02.mp3", file));
    ASSERT_TRUE(table.Meet(1, "Artist/Album/01.mp3", file)) << "not met since the changes";
    EXPECT_EQ(file.id, 10u);
    ASSERT_TRUE(table.Meet(1, "Artist/Other/01.mp3", file));
    EXPECT_EQ(file.id, 20u);
    EXPECT_EQ(file.size, 301u);
    EXPECT_EQ(file.modified, 3001u);
    ASSERT_TRUE(table.Meet(1, "Artist/New/03.mp3", file));
    EXPECT_EQ(file.id, 21u);
    ASSERT_TRUE(table.Meet(1, "Artist/New", file));
    EXPECT_TRUE(file.isFolder);
    ASSERT_TRUE(table.Meet(2, "Artist/Album/01.mp3", file));
    EXPECT_EQ(file.id, 23u);
    ASSERT_TRUE(table.Meet(1, "Artist/Album", file));

    // A new row where the table holds another path with the same keys: neither is told by the hash
    // from then on.
    KnownFileTable shared([](std::string_view) { return uint64_t{7}; });
    shared.Add(1, "a.mp3", {1, false, 10, 20});
    shared.Seal();
    shared.Apply({{shared.KeyOf(1, "b.mp3"), true, {2, false, 10, 20}}});
    EXPECT_FALSE(shared.Meet(1, "a.mp3", file));
    EXPECT_FALSE(shared.Meet(1, "b.mp3", file));
    shared.Apply({{shared.KeyOf(1, "b.mp3"), false, {}}});
    EXPECT_FALSE(shared.Meet(1, "a.mp3", file)) << "a row gone does not tell which of the two it was";
}

// A few changes are made in place, more make the table anew: both answer alike, also where names
// share a hash and where the room left for new entries runs out. Random tables and changes, each
// applied in turn to a table that takes them in place where it can and to one made anew (its
// changes padded with rows gone that it never held).
TEST(KnownFileTableTest, AFewChangesMadeInPlaceAnswerAsATableMadeAnew) {
    const auto sharedHashes = [](std::string_view name) { return static_cast<uint64_t>(name.back() % 5); };
    std::vector<std::pair<unsigned, std::string>> paths;
    for (unsigned root = 1; root <= 2; ++root) {
        paths.emplace_back(root, "");
        for (int folder = 0; folder < 6; ++folder) {
            const std::string name = "f" + std::to_string(folder);
            paths.emplace_back(root, name);
            for (char file = 'a'; file <= 'j'; ++file) {
                paths.emplace_back(root, name + "/" + file);
            }
        }
    }
    std::mt19937 random(82);
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    for (int round = 0; round < 300; ++round) {
        KnownFileTable inPlace(sharedHashes);
        KnownFileTable madeAnew(sharedHashes);
        for (const auto& [root, path] : paths) {
            if (pick(3) == 0) {
                const File file{static_cast<unsigned>(pick(1000)), path.find('/') == std::string::npos, 10, 20};
                inPlace.Add(root, path, file);
                madeAnew.Add(root, path, file);
            }
        }
        inPlace.Seal();
        madeAnew.Seal();
        for (int batch = 0; batch < 4; ++batch) {
            std::vector<KnownFileTable::Change> changes(1 + pick(16));
            for (auto& change : changes) {
                const auto& [root, path] = paths[pick(paths.size())];
                change = {inPlace.KeyOf(root, path), pick(3) != 0,
                          {static_cast<unsigned>(pick(1000)), false, static_cast<uint32_t>(pick(50)), 30}};
            }
            std::vector<KnownFileTable::Change> padded = changes;
            for (int i = 0; i < 17; ++i) {
                padded.push_back({madeAnew.KeyOf(9, "never/held"), false, {}});
            }
            inPlace.Apply(changes);
            madeAnew.Apply(padded);
            ASSERT_EQ(madeAnew.Size(), inPlace.Size()) << "round " << round << " batch " << batch;
            for (const auto& [root, path] : paths) {
                File a;
                File b;
                const bool known = madeAnew.Meet(root, path, b);
                ASSERT_EQ(known, inPlace.Meet(root, path, a)) << path << " round " << round << " batch " << batch;
                if (known) {
                    EXPECT_EQ(b.id, a.id);
                    EXPECT_EQ(b.isFolder, a.isFolder);
                    EXPECT_EQ(b.size, a.size);
                    EXPECT_EQ(b.modified, a.modified);
                }
            }
        }
    }
}

TEST(KnownFileTableTest, AnEmptyTableKnowsNothing) {
    KnownFileTable table;
    File file;
    EXPECT_FALSE(table.Meet(1, "a.mp3", file));
    table.Seal();
    EXPECT_FALSE(table.Meet(1, "a.mp3", file));
}

}  // namespace
