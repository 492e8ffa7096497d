// The canonical sort form of titles and names, and the two SQLite extensions built on it that every
// library connection gets: the collation "ZYNSORT" and the function "CANONIZE".
//
// The canonical form folds accents and case, drops a leading article ("The Beatles" and
// "Beatles, The" are both "beatles"), writes "and" in several languages as "&", pads numbers to ten
// digits so that they sort by value, and joins abbreviations ("R.E.M." is "rem").
#pragma once

#include <string>

struct sqlite3_context;
struct sqlite3_value;

enum class CanonizeResult {
    Ok,
    NotLatin1,  // a character above U+00FF, or not valid UTF-8
    NoMemory,
};

// Canonizes the UTF-8 text (at most `length` bytes; a zero byte ends it earlier) and appends the
// canonical form to out. Fails for a null text and for text that cannot be folded to Latin-1.
CanonizeResult canonizeTextChecked(const char* text, int length, std::string& out);
bool canonizeText(const char* text, int length, std::string& out);

// Collation of "ZYNSORT": orders by canonical form; texts that cannot be canonized sort after all
// others, among themselves by bytes. Reads each text within its length only.
int ZynSortCompare(void* userData, int lengthA, const void* a, int lengthB, const void* b);

// Function "CANONIZE" (one argument): the canonical form, or the text itself when it cannot be
// canonized; an error for a missing or NULL argument.
void Sqlite3ZynCanonize(sqlite3_context* context, int argumentCount, sqlite3_value** arguments);
