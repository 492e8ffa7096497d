// Reads a library database file on a connection of its own, for checks of what was written.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace librarytest {

class DbReader {
public:
    // A busy wait, since the engine may hold a write lock while a test looks at the file.
    explicit DbReader(const std::string& file) {
        sqlite3_open(file.c_str(), &_db);
        sqlite3_busy_timeout(_db, 10000);
    }
    ~DbReader() { sqlite3_close(_db); }
    DbReader(const DbReader&) = delete;
    DbReader& operator=(const DbReader&) = delete;

    // The first column of the first row; -1 without a row, -2 for NULL.
    long long Value(const std::string& sql) {
        long long value = -1;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(_db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
            value = sqlite3_column_type(stmt, 0) == SQLITE_NULL ? -2 : sqlite3_column_int64(stmt, 0);
        } else if (stmt == nullptr) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(_db);
        }
        sqlite3_finalize(stmt);
        return value;
    }
    // Every row as texts ("NULL" for NULL).
    std::vector<std::vector<std::string>> Rows(const std::string& sql) {
        std::vector<std::vector<std::string>> rows;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(_db);
            return rows;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const unsigned char* text = sqlite3_column_text(stmt, i);
                row.push_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
            }
            rows.push_back(row);
        }
        sqlite3_finalize(stmt);
        return rows;
    }

private:
    sqlite3* _db = nullptr;
};

}  // namespace librarytest
