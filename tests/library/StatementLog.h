// The statements that the library database's connections run, as SQLite starts them: a log that
// every connection opened while it lives records into (SQLite's automatic extension installs the
// trace on each new connection), the statement's text with its parameters filled in. Statements
// of triggers are left out; a connection opened before the log keeps running unrecorded.
#pragma once

#include <sqlite3.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace librarytest {

class StatementLog {
public:
    StatementLog() {
        Shared& shared = State();
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.recording = true;
        shared.statements.clear();
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&StatementLog::Install));
    }
    ~StatementLog() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&StatementLog::Install));
        Shared& shared = State();
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.recording = false;
        shared.statements.clear();
    }
    StatementLog(const StatementLog&) = delete;
    StatementLog& operator=(const StatementLog&) = delete;

    // The statements recorded since the last call, in the order they began.
    std::vector<std::string> Take() {
        Shared& shared = State();
        std::lock_guard<std::mutex> lock(shared.mutex);
        return std::exchange(shared.statements, {});
    }
    // While paused (the test's own reads), nothing is recorded.
    void Pause(bool paused) {
        Shared& shared = State();
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.recording = !paused;
    }

private:
    struct Shared {
        std::mutex mutex;
        bool recording = false;
        std::vector<std::string> statements;
    };
    // One for the process: connections outlive a log and keep calling the trace.
    static Shared& State() {
        static Shared shared;
        return shared;
    }
    static int Install(sqlite3* connection, const char** /*error*/, const void* /*api*/) {
        sqlite3_trace_v2(connection, SQLITE_TRACE_STMT, &StatementLog::Trace, nullptr);
        return SQLITE_OK;
    }
    static int Trace(unsigned type, void* /*context*/, void* statement, void* text) {
        const char* sql = static_cast<const char*>(text);
        if (type != SQLITE_TRACE_STMT || sql == nullptr || std::string(sql).rfind("--", 0) == 0) {
            return 0;
        }
        char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
        Shared& shared = State();
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            if (shared.recording) {
                shared.statements.emplace_back(expanded != nullptr ? expanded : sql);
            }
        }
        sqlite3_free(expanded);
        return 0;
    }
};

}  // namespace librarytest
