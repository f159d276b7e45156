// The database interface: the choice of backend by the name given, the schema and its
// version, and the calls every backend answers the same way.
#include "hub/hub_db.h"

#include <cstdio>
#include <cstdlib>

#include "hub/hub_db_impl.h"

namespace {

bool is_url(const std::string& where)
{
    return where.starts_with("postgresql://") || where.starts_with("postgres://");
}

// The schema in the tables' order of creation; every statement may run again.
// frames: each frame once, by a unique key on its bytes; its packet time (seconds since
// 1970) and what the first station said of it.
// receptions: one row for each station that heard a frame, at the time it heard it
// (milliseconds since 1970).
// samples: the frame's samples in the order of the packet (seq from 0).
// @REF is the reference of receptions and samples to their frame: in SQLite a foreign key;
// in PostgreSQL none, since its check of every row costs the server more than the insert
// itself, and the hub writes a sample only in the statement that inserts its frame and a
// reception only joined to its frame, in one transaction, and deletes nothing.
constexpr const char* SCHEMA[] = {
    "CREATE TABLE IF NOT EXISTS frames (id @ID PRIMARY KEY, bytes @BYTES NOT NULL UNIQUE, "
    "time BIGINT NOT NULL, satellite TEXT NOT NULL, config TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS frames_time ON frames (time)",
    "CREATE TABLE IF NOT EXISTS receptions (frame_id BIGINT NOT NULL@REF, "
    "station TEXT NOT NULL, received BIGINT NOT NULL, PRIMARY KEY (frame_id, station, received))",
    "CREATE INDEX IF NOT EXISTS receptions_station ON receptions (station)",
    "CREATE TABLE IF NOT EXISTS samples (frame_id BIGINT NOT NULL@REF, "
    "seq INTEGER NOT NULL, channel INTEGER NOT NULL, name TEXT NOT NULL, raw INTEGER NOT NULL, "
    "value DOUBLE PRECISION, units TEXT NOT NULL, limit_state TEXT NOT NULL, "
    "PRIMARY KEY (frame_id, seq))",
    "CREATE INDEX IF NOT EXISTS samples_channel ON samples (channel)",
    // From version 3. passes: each station's report of a pass, once (its station,
    // configuration and AOS, seconds since 1970), its figures and its whole record.
    // stations: what each station last said of itself.
    "CREATE TABLE IF NOT EXISTS passes (station TEXT NOT NULL, config TEXT NOT NULL, satellite TEXT NOT NULL, "
    "norad BIGINT NOT NULL, aos BIGINT NOT NULL, culmination BIGINT NOT NULL, los BIGINT NOT NULL, "
    "max_elevation DOUBLE PRECISION NOT NULL, frames_heard BIGINT NOT NULL, frames_rejected BIGINT NOT NULL, "
    "frames_expected BIGINT NOT NULL, coverage DOUBLE PRECISION NOT NULL, longest_gap BIGINT NOT NULL, "
    "record TEXT NOT NULL, PRIMARY KEY (station, config, aos))",
    "CREATE INDEX IF NOT EXISTS passes_aos ON passes (config, aos)",
    "CREATE TABLE IF NOT EXISTS stations (callsign TEXT NOT NULL PRIMARY KEY, latitude DOUBLE PRECISION, "
    "longitude DOUBLE PRECISION, altitude DOUBLE PRECISION, updated BIGINT NOT NULL)",
};

// From version 1, where PostgreSQL's tables had the foreign keys too.
constexpr const char* PG_FROM_1 =
    "ALTER TABLE receptions DROP CONSTRAINT IF EXISTS receptions_frame_id_fkey; "
    "ALTER TABLE samples DROP CONSTRAINT IF EXISTS samples_frame_id_fkey";

void take_first(void* ctx, const std::vector<std::string>& cols)
{
    *static_cast<std::string*>(ctx) = cols.empty() ? "" : cols[0];
}

// Makes or checks the schema in one transaction, so that hubs starting together on one
// database make it once.
int schema_ready(hub_db* db, std::string& why)
{
    const hub_db_calls& c = *db->calls;
    bool pg = db->calls->kind[0] == 'P';
    // PostgreSQL: a lock held to the transaction's end serialises hubs making the schema.
    if (c.exec(db, pg ? "BEGIN; SELECT pg_advisory_xact_lock(5262)" : "BEGIN IMMEDIATE", why) != 0)
        return HUB_DB_CANNOT;
    std::string version;
    if (c.exec(db, "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)", why) != 0 ||
        c.rows(db, "SELECT MAX(version) FROM schema_version", take_first, &version, why, {}) != 0) {
        hub_db_rollback(db);
        return HUB_DB_CANNOT;
    }
    if (!version.empty() && std::atoi(version.c_str()) > HUB_SCHEMA_VERSION) {
        hub_db_rollback(db);
        why = "the database holds schema version " + version + "; this orbhub knows version " +
              std::to_string(HUB_SCHEMA_VERSION) + " at most";
        return HUB_DB_NEWER;
    }
    if (version.empty() || std::atoi(version.c_str()) < HUB_SCHEMA_VERSION) {
        if (pg && !version.empty() && std::atoi(version.c_str()) < 2 && c.exec(db, PG_FROM_1, why) != 0) {
            hub_db_rollback(db);
            return HUB_DB_CANNOT;
        }
        // Every statement may run again: an older schema gains the tables it lacks.
        for (const std::string& s : hub_db_schema(pg ? "BIGSERIAL" : "INTEGER", pg ? "BYTEA" : "BLOB",
                                                  pg ? "" : " REFERENCES frames (id)"))
            if (c.exec(db, s, why) != 0) {
                hub_db_rollback(db);
                return HUB_DB_CANNOT;
            }
        if (c.exec(db, "INSERT INTO schema_version (version) VALUES (" + std::to_string(HUB_SCHEMA_VERSION) + ")",
                   why) != 0) {
            hub_db_rollback(db);
            return HUB_DB_CANNOT;
        }
    }
    return c.exec(db, "COMMIT", why) == 0 ? HUB_DB_OK : HUB_DB_CANNOT;
}

}  // namespace

std::vector<std::string> hub_db_schema(const char* id_type, const char* bytes_type, const char* ref)
{
    std::vector<std::string> out;
    for (const char* s : SCHEMA) {
        std::string t = s;
        for (auto [name, value] : {std::pair{"@ID", id_type}, std::pair{"@BYTES", bytes_type}, std::pair{"@REF", ref}})
            for (size_t at = t.find(name); at != std::string::npos; at = t.find(name))
                t.replace(at, std::string_view(name).size(), value);
        out.push_back(t);
    }
    return out;
}

int hub_db_open(const std::string& where, hub_db*& db, std::string& why)
{
    db = new hub_db{};
    int r = is_url(where) ? hub_pg_open(where, *db, why) : hub_sqlite_open(where, *db, why);
    if (r == 0)
        r = schema_ready(db, why);
    else
        r = HUB_DB_CANNOT;
    if (r != HUB_DB_OK) {
        hub_db_close(db);
        db = nullptr;
    }
    return r;
}

void hub_db_close(hub_db* db)
{
    if (db == nullptr)
        return;
    if (db->calls != nullptr)
        db->calls->close(db);
    delete db;
}

const char* hub_db_kind(const hub_db* db)
{
    return db->calls->kind;
}

int hub_db_begin(hub_db* db, std::string& why)
{
    return db->calls->exec(db, "BEGIN", why);
}

int hub_db_commit(hub_db* db, std::string& why)
{
    return db->calls->exec(db, "COMMIT", why);
}

void hub_db_rollback(hub_db* db)
{
    std::string ignored;
    db->calls->exec(db, "ROLLBACK", ignored);
}

int hub_db_record(hub_db* db, const std::vector<hub_reception>& batch, uint64_t& fresh, std::string& why)
{
    return db->calls->record(db, batch, fresh, why);
}

namespace {

std::string number_text(double v)
{
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

}  // namespace

int hub_db_record_pass(hub_db* db, const hub_pass& p, std::string& why)
{
    return db->calls->rows(
        db,
        "INSERT INTO passes (station, config, satellite, norad, aos, culmination, los, max_elevation, "
        "frames_heard, frames_rejected, frames_expected, coverage, longest_gap, record) VALUES ($1, $2, $3, "
        "CAST($4 AS BIGINT), CAST($5 AS BIGINT), CAST($6 AS BIGINT), CAST($7 AS BIGINT), "
        "CAST($8 AS DOUBLE PRECISION), CAST($9 AS BIGINT), CAST($10 AS BIGINT), CAST($11 AS BIGINT), "
        "CAST($12 AS DOUBLE PRECISION), CAST($13 AS BIGINT), $14) ON CONFLICT (station, config, aos) DO NOTHING",
        nullptr, nullptr, why,
        {p.station, p.config, p.satellite, std::to_string(p.norad), std::to_string(p.aos),
         std::to_string(p.culmination), std::to_string(p.los), number_text(p.max_elevation),
         std::to_string(p.frames_heard), std::to_string(p.frames_rejected), std::to_string(p.frames_expected),
         number_text(p.coverage), std::to_string(p.longest_gap), p.record});
}

int hub_db_record_station(hub_db* db, const hub_station& s, std::string& why)
{
    // A value not given is NULL: an empty text cast.
    return db->calls->rows(
        db,
        "INSERT INTO stations (callsign, latitude, longitude, altitude, updated) VALUES ($1, "
        "CAST(NULLIF($2, '') AS DOUBLE PRECISION), CAST(NULLIF($3, '') AS DOUBLE PRECISION), "
        "CAST(NULLIF($4, '') AS DOUBLE PRECISION), CAST($5 AS BIGINT)) ON CONFLICT (callsign) DO UPDATE SET "
        "latitude = excluded.latitude, longitude = excluded.longitude, altitude = excluded.altitude, "
        "updated = excluded.updated",
        nullptr, nullptr, why,
        {s.callsign, s.has_place ? number_text(s.latitude) : "", s.has_place ? number_text(s.longitude) : "",
         s.has_altitude ? number_text(s.altitude) : "", std::to_string(s.updated)});
}

bool hub_db_sends_ahead(const hub_db* db)
{
    return db->calls->send != nullptr;
}

int hub_db_send(hub_db* db, std::span<const hub_reception> batch, std::string& why)
{
    return db->calls->send(db, batch, why);
}

bool hub_db_sent_done(hub_db* db)
{
    return db->calls->sent_done(db);
}

int hub_db_sent_result(hub_db* db, uint64_t& fresh, std::string& why)
{
    return db->calls->sent_result(db, fresh, why);
}

int hub_db_rows(hub_db* db, const std::string& sql, hub_row_fn fn, void* ctx, std::string& why,
                const std::vector<std::string>& params)
{
    return db->calls->rows(db, sql, fn, ctx, why, params);
}
