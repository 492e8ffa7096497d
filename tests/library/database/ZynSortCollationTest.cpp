/*
 * Checks canonizeText, which appends a lowercase canonical form of length-limited UTF-8 text to a
 * string and returns false for text it cannot represent, and ZynSortCompare, which orders two
 * texts by those forms. Texts without a canonical form sort after those with one, and among
 * themselves by raw bytes. The fixture tests then use a connection to a fresh scratch database,
 * where the CANONIZE function and the ZYNSORT collation are already available, and check that both
 * behave the same way in SQL.
 */
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "ScratchFolder.h"
#include "library/database/SqliteUtils.h"
#include "library/database/ZynSortCollation.h"

namespace {

// One row per input: the text, whether canonizeText should succeed, and the expected output, which
// is only compared when it succeeds.
struct CanonizeCase {
    const char* text;
    bool ok;
    const char* canonical;
};

// Numbers are padded to ten digits so that byte order matches numeric order: "Track 9" becomes
// "track 0000000009", which sorts before "track 0000000010".
TEST(CanonizeTextTest, CanonicalForms) {
    const CanonizeCase cases[] = {
        {"The Beatles", true, "beatles"},
        {"Beatles, The", true, "beatles"},
        {"THE BEATLES", true, "beatles"},
        {"Bj\xC3\xB6rk", true, "bjork"},
        {"Sigur R\xC3\xB3s", true, "sigur ros"},
        {"Track 9", true, "track 0000000009"},
        {"Track 10", true, "track 0000000010"},
        {"#1 Hits", true, "0000000001 hits"},
        {"# 1 Hits", true, "0000000001 hits"},
        {"Rock and Roll", true, "rock & roll"},
        {"Rock & Roll", true, "rock & roll"},
        {"Rock et Roll", true, "rock & roll"},
        {"R.E.M.", true, "rem"},
        {"P!nk", true, "pink"},
        {"AC/DC", true, "ac/dc"},
        {"Smith, Alan", true, "smith lan"},
        {"L'Amour", true, "l'amour"},
        {"2pac", true, "2pac"},
        {"The", true, "the"},
        {"", true, ""},
        {"...", true, ""},
        {"Les Mis\xC3\xA9rables", true, "miserables"},
        {"Songs, Les", true, "songs"},
        {"Live at the B.B.C.", true, "live at the bbc"},
        {"O`Brien AC\\DC", true, "o'brien ac/dc"},
        // Past 32 bits a number is held at the largest int.
        {"Track 123456789012", true, "track 2147483647"},
        {"Track 2147483647", true, "track 2147483647"},
        // Not Latin-1, or not UTF-8: no canonical form.
        {"\xE6\x97\xA5\xE6\x9C\xAC", false, ""},
        {"Caf\xC3", false, ""},
        {"Bad \xC3\x28 byte", false, ""},
        {"\xC5\x81\xC3\xB3"
         "d\xC5\xBA",
         false, ""},
    };
    for (const CanonizeCase& c : cases) {
        // A fresh string per case, so only this case's canonical form is compared.
        std::string out;
        EXPECT_EQ(c.ok, canonizeText(c.text, static_cast<int>(std::strlen(c.text)), out)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.canonical, out) << c.text;
        }
    }
}

// The length argument limits what is read and the output is appended. With length 4, "Abba Gold"
// yields "abba" after the existing "x:". A zero byte at index 4 also stops the read even though
// the length is 9, and null text fails.
TEST(CanonizeTextTest, AppendsAndStopsAtLengthOrZeroByte) {
    std::string out = "x:";
    ASSERT_TRUE(canonizeText("Abba Gold", 4, out));
    EXPECT_EQ("x:abba", out);
    std::string embedded;
    ASSERT_TRUE(canonizeText("Abba\0Gold", 9, embedded));
    EXPECT_EQ("abba", embedded);
    std::string none;
    EXPECT_FALSE(canonizeText(nullptr, 3, none));
}

int Compare(const std::string& a, const std::string& b) {
    // Exact-length heap copies without a terminating zero: an overread shows under AddressSanitizer.
    std::unique_ptr<char[]> ca(new char[a.size() == 0 ? 1 : a.size()]);
    std::unique_ptr<char[]> cb(new char[b.size() == 0 ? 1 : b.size()]);
    std::memcpy(ca.get(), a.data(), a.size());
    std::memcpy(cb.get(), b.data(), b.size());
    // The first argument is the collation's user data, passed as nullptr, so the shown cases need
    // none.
    return ZynSortCompare(nullptr, static_cast<int>(a.size()), ca.get(), static_cast<int>(b.size()), cb.get());
}

// Folds comparator results to -1, 0 or 1, since only the sign of ZynSortCompare's result is
// checked.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

TEST(ZynSortCompareTest, OrdersByCanonicalFormWithinLengths) {
    struct Case {
        std::string a, b;
        int sign;
    } cases[] = {
        {"", "", 0},
        {"", "a", -1},
        {"a", "", 1},
        {"Track 9", "Track 10", -1},
        {"The Beatles", "Beatles, The", 0},
        {"Abba", "Beatles", -1},
        {"Zappa", "\xE6\x97\xA5", -1},  // Latin-1 before the rest
        {"\xE6\x97\xA5", "Zappa", 1},
        {"\xE6\x97\xA5", "\xE6\x97\xA5\xE6\x9C\xAC", -1},  // neither canonized: bytes, prefix first
        {"\xE6\x9C\xAC", "\xE6\x97\xA5", 1},
        {std::string("ab\0zz", 5), "ab", 0},  // a zero byte ends the text
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.sign, Sign(Compare(c.a, c.b))) << "'" << c.a << "' vs '" << c.b << "'";
    }
}

// Each test gets a new ext.db. The scratch folder is declared first, so it exists before the
// Database opens the file and is removed only after it closes.
class SqlExtensionsTest : public ::testing::Test {
protected:
    testsupport::ScratchFolder folder;
    Database database{ZynFilePath(ZynUtf8String(folder / "ext.db"))};
};

TEST_F(SqlExtensionsTest, CanonizeFunction) {
    DatabaseHandle handle(database);
    // Text with no canonical form comes back unchanged instead of failing the query.
    ASSERT_TRUE(handle.Query("select CANONIZE('The Beatles') as a, CANONIZE('\xE6\x97\xA5\xE6\x9C\xAC') as b"));
    ASSERT_TRUE(handle.NextRow(DB_HERE));
    EXPECT_EQ("beatles", handle.GetString("a"));
    EXPECT_EQ("\xE6\x97\xA5\xE6\x9C\xAC", handle.GetString("b"));
    handle.EndQuery();

    sqlite3_stmt* stmt = nullptr;
    // The raw statement is used so the step's error code and message can be checked directly: a
    // NULL argument makes the step return SQLITE_ERROR with the fixed message below.
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(handle.Connection(), "select CANONIZE(NULL)", -1, &stmt, nullptr));
    EXPECT_EQ(SQLITE_ERROR, sqlite3_step(stmt));
    EXPECT_STREQ("SQL function Sqlite3ZynCanonize() called with invalid arguments.\n",
                 sqlite3_errmsg(handle.Connection()));
    sqlite3_finalize(stmt);
}

TEST_F(SqlExtensionsTest, CollationOrder) {
    DatabaseHandle handle(database);
    ASSERT_TRUE(handle.Execute("create table T (Title text)", DB_HERE));
    // Inserted in scrambled order so the result order comes from the collation, not from
    // insertion.
    const char* titles[] = {"Track 10", "\xE6\x9C\xAC", "Beatles, The", "",
                            "Track 9",  "\xE6\x97\xA5", "the beatles",  "Abba"};
    for (const char* title : titles) {
        ASSERT_TRUE(handle.Execute(SqlFormat("insert into T values ('%q')", title), DB_HERE));
    }
    ASSERT_TRUE(handle.Query("select Title from T order by Title collate ZYNSORT"));
    std::vector<std::string> order;
    while (handle.NextRow(DB_HERE)) {
        order.push_back(handle.GetString("Title"));
    }
    handle.EndQuery();
    // Expected order: the empty title, "Abba", the two titles whose canonical form is "beatles",
    // "Track 9" before "Track 10", then the two texts without a canonical form in byte order.
    ASSERT_EQ(8u, order.size());
    EXPECT_EQ("", order[0]);
    EXPECT_EQ("Abba", order[1]);
    // Equal canonical forms sit together.
    EXPECT_TRUE((order[2] == "Beatles, The" && order[3] == "the beatles") ||
                (order[3] == "Beatles, The" && order[2] == "the beatles"));
    EXPECT_EQ("Track 9", order[4]);
    EXPECT_EQ("Track 10", order[5]);
    EXPECT_EQ("\xE6\x97\xA5", order[6]);  // byte order among the rest
    EXPECT_EQ("\xE6\x9C\xAC", order[7]);
}

}  // namespace
