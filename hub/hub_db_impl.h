// The two backends of hub_db: each fills the table of calls of an opened database. Used by
// hub_db.cpp alone.
#pragma once

#include <span>
#include <string>

#include "hub/hub_db.h"

struct hub_db_calls {
    const char* kind;
    int (*exec)(hub_db* db, const std::string& sql, std::string& why);
    int (*record)(hub_db* db, const std::vector<hub_reception>& batch, uint64_t& fresh, std::string& why);
    int (*rows)(hub_db* db, const std::string& sql, hub_row_fn fn, void* ctx, std::string& why,
                const std::vector<std::string>& params);
    void (*close)(hub_db* db);
    // Sending a batch ahead (null when the backend cannot: hub_db_send).
    int (*send)(hub_db* db, std::span<const hub_reception> batch, std::string& why);
    bool (*sent_done)(hub_db* db);
    int (*sent_result)(hub_db* db, uint64_t& fresh, std::string& why);
};

struct hub_db {
    const hub_db_calls* calls;
    void* handle;  // sqlite3* or PGconn*
    void* extra;   // the backend's own state
};

// Open the backend's connection into db (calls and handle). 0, or -1 with why set.
int hub_sqlite_open(const std::string& path, hub_db& db, std::string& why);
int hub_pg_open(const std::string& url, hub_db& db, std::string& why);
