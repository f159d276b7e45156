// The SQLite backend: a file in write-ahead-log mode, the statements of a reception
// prepared once.
#include <sqlite3.h>

#include <cstring>

#include "hub/hub_db_impl.h"

namespace {

// Holds the prepared statements that record_one runs again and again. hub_sqlite_open creates it
// empty and stores it in db->extra, prepare fills it on the first reception, and sq_close
// finalizes the statements before the connection goes.
struct sqlite_state {
    sqlite3_stmt* insert_frame = nullptr;
    sqlite3_stmt* find_frame = nullptr;
    sqlite3_stmt* insert_reception = nullptr;
    sqlite3_stmt* insert_sample = nullptr;
};

sqlite3* handle(hub_db* db)
{
    return static_cast<sqlite3*>(db->handle);
}

// The last error's reason and what it means: a value the database cannot store (a
// constraint, a type, a size) is refused; anything else (busy, locked, the disk full or
// failing) may pass and is tried again.
int fault(hub_db* db, std::string& why)
{
    why = sqlite3_errmsg(handle(db));
    // The low byte is the primary code, so extended codes fall into the same classes:
    // SQLITE_CONSTRAINT_UNIQUE, 2067, becomes 19, SQLITE_CONSTRAINT.
    int code = sqlite3_errcode(handle(db)) & 0xFF;
    return code == SQLITE_CONSTRAINT || code == SQLITE_MISMATCH || code == SQLITE_TOOBIG ? HUB_REC_REFUSED
                                                                                           : HUB_REC_AWAY;
}

int sq_exec(hub_db* db, const std::string& sql, std::string& why)
{
    char* msg = nullptr;
    if (sqlite3_exec(handle(db), sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK)
        return 0;
    int r = fault(db, why);
    if (msg != nullptr)
        why = msg;
    // The message text is allocated by SQLite and must be released here; a null pointer does
    // nothing.
    sqlite3_free(msg);
    return r;
}

// Runs a prepared statement to its end (no rows wanted); resets it.
int step_done(hub_db* db, sqlite3_stmt* st, std::string& why)
{
    int rc = sqlite3_step(st);
    // The reset readies the statement for new bindings. After a failed step it reports the same
    // error again, so fault still reads the right one.
    sqlite3_reset(st);
    return rc == SQLITE_DONE ? 0 : fault(db, why);
}

void bind_text(sqlite3_stmt* st, int i, const std::string& s)
{
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the string need not outlive the call.
    // The length is passed, so zero bytes inside the text do not end it.
    sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// The statements of a reception, prepared on the first one (the schema exists by then).
int prepare(hub_db* db, std::string& why)
{
    auto& s = *static_cast<sqlite_state*>(db->extra);
    if (s.insert_frame != nullptr)
        return 0;
    struct {
        sqlite3_stmt** st;
        const char* sql;
    } const table[] = {
        {&s.insert_frame,
         "INSERT INTO frames (bytes, time, satellite, config) VALUES (?, ?, ?, ?) ON CONFLICT (bytes) DO NOTHING"},
        {&s.find_frame, "SELECT id FROM frames WHERE bytes = ?"},
        {&s.insert_reception,
         "INSERT INTO receptions (frame_id, station, received) VALUES (?, ?, ?) ON CONFLICT DO NOTHING"},
        {&s.insert_sample,
         "INSERT INTO samples (frame_id, seq, channel, name, raw, value, units, limit_state) "
         "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"},
    };
    for (const auto& t : table)
        if (sqlite3_prepare_v3(handle(db), t.sql, -1, SQLITE_PREPARE_PERSISTENT, t.st, nullptr) != SQLITE_OK)
            return fault(db, why);
    return 0;
}

int record_one(hub_db* db, const hub_reception& r, bool& fresh, std::string& why)
{
    // A failure to prepare is not this reception's fault, so it is reported as HUB_REC_AWAY
    // whatever class fault found.
    if (prepare(db, why) != 0)
        return HUB_REC_AWAY;
    sqlite_state& s = *static_cast<sqlite_state*>(db->extra);
    sqlite3_stmt* st = s.insert_frame;
    sqlite3_bind_blob(st, 1, r.frame.data(), static_cast<int>(r.frame.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, r.time);
    bind_text(st, 3, r.satellite);
    bind_text(st, 4, r.config);
    if (int rc = step_done(db, st, why); rc != 0)
        return rc;
    // A frame whose bytes are already stored hits the ON CONFLICT clause and changes 0 rows; a new
    // one changes exactly 1.
    fresh = sqlite3_changes(handle(db)) == 1;
    sqlite3_int64 id;
    if (fresh) {
        // Read before the samples go in, since each of their inserts moves the last rowid.
        id = sqlite3_last_insert_rowid(handle(db));
        for (size_t i = 0; i < r.samples.size(); i++) {
            const hub_sample& x = r.samples[i];
            st = s.insert_sample;
            sqlite3_bind_int64(st, 1, id);
            sqlite3_bind_int(st, 2, static_cast<int>(i));
            sqlite3_bind_int(st, 3, x.chan);
            bind_text(st, 4, x.name);
            sqlite3_bind_int(st, 5, x.raw);
            // Bindings survive a reset, so a sample without a value must bind NULL explicitly or
            // it would keep the previous sample's number.
            if (x.has_value)
                sqlite3_bind_double(st, 6, x.value);
            else
                sqlite3_bind_null(st, 6);
            bind_text(st, 7, x.units);
            bind_text(st, 8, x.limit);
            if (int rc = step_done(db, st, why); rc != 0)
                return rc;
        }
    } else {
        // An insert that did nothing sets no rowid, so the stored frame's id is looked up by its
        // bytes. Its samples were written with the first copy and are not repeated.
        st = s.find_frame;
        sqlite3_bind_blob(st, 1, r.frame.data(), static_cast<int>(r.frame.size()), SQLITE_TRANSIENT);
        int rc = sqlite3_step(st);
        id = sqlite3_column_int64(st, 0);
        // The id is taken before this reset, after which the row's columns can no longer be read.
        sqlite3_reset(st);
        if (rc != SQLITE_ROW)
            return fault(db, why);
    }
    st = s.insert_reception;
    sqlite3_bind_int64(st, 1, id);
    bind_text(st, 2, r.station);
    sqlite3_bind_int64(st, 3, r.received_ms);
    return step_done(db, st, why);
}

// Stops at the first failure and opens no transaction itself, so undoing the earlier rows is up to
// the caller. fresh is added to, not cleared: if the second of three receptions fails, it may
// already have grown by 1, and the third is not tried.
int sq_record(hub_db* db, const std::vector<hub_reception>& batch, uint64_t& fresh, std::string& why)
{
    for (const hub_reception& r : batch) {
        bool f = false;
        if (int rc = record_one(db, r, f, why); rc != 0)
            return rc;
        fresh += f ? 1 : 0;
    }
    return 0;
}

int sq_rows(hub_db* db, const std::string& sql, hub_row_fn fn, void* ctx, std::string& why,
            const std::vector<std::string>& params)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(handle(db), sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        return fault(db, why);
    for (size_t i = 0; i < params.size(); i++) {
        // SQLite treats $1 as a name, so params[0] is bound by looking up "$1". An index of 0
        // means the statement does not use that parameter, and it is skipped.
        int at = sqlite3_bind_parameter_index(st, ("$" + std::to_string(i + 1)).c_str());
        if (at > 0)
            bind_text(st, at, params[i]);
    }
    std::vector<std::string> cols(static_cast<size_t>(sqlite3_column_count(st)));
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        for (size_t i = 0; i < cols.size(); i++) {
            int c = static_cast<int>(i);
            // Reading as a blob keeps zero bytes. The pointer is null for NULL and for a
            // zero-length blob, so both reach the callback as an empty string.
            const void* p = sqlite3_column_blob(st, c);
            cols[i].assign(p != nullptr ? static_cast<const char*>(p) : "",
                           static_cast<size_t>(sqlite3_column_bytes(st, c)));
        }
        // The same strings are overwritten by the next row, so the callback must copy what it
        // wants to keep.
        fn(ctx, cols);
    }
    sqlite3_finalize(st);
    return rc == SQLITE_DONE ? 0 : fault(db, why);
}

void sq_close(hub_db* db)
{
    if (auto* s = static_cast<sqlite_state*>(db->extra)) {
        // sqlite3_close refuses while statements are outstanding, so they go first; finalizing one
        // that was never prepared does nothing.
        for (sqlite3_stmt* st : {s->insert_frame, s->find_frame, s->insert_reception, s->insert_sample})
            sqlite3_finalize(st);
        delete s;
    }
    sqlite3_close(handle(db));
}

const hub_db_calls SQLITE_CALLS = {"SQLite", sq_exec, sq_record, sq_rows, sq_close, nullptr, nullptr, nullptr};

}  // namespace

int hub_sqlite_open(const std::string& path, hub_db& db, std::string& why)
{
    sqlite3* h = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Set before the result is checked, because a failed open usually still yields a handle, which
    // holds the error text and needs closing.
    db.handle = h;
    db.calls = &SQLITE_CALLS;
    if (rc != SQLITE_OK) {
        why = path + ": " + (h != nullptr ? sqlite3_errmsg(h) : "cannot be opened");
        return -1;
    }
    // A locked database is waited for up to ten seconds before SQLITE_BUSY comes back, which fault
    // reports as HUB_REC_AWAY.
    sqlite3_busy_timeout(h, 10000);
    // Write-ahead log, synced at every commit: a transaction committed is on the disk
    // before the hub acknowledges a message of it, so neither a killed hub nor a power
    // failure loses it.
    std::string e;
    // WAL mode stays with the file, but synchronous and foreign_keys belong to the connection and
    // must be set at each open.
    if (sq_exec(&db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON", e) != 0) {
        why = path + ": " + e;
        return -1;
    }
    db.extra = new sqlite_state;
    return 0;
}

