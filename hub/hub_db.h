// The hub's database: one schema, kept in an SQLite file or in PostgreSQL, behind the few
// calls the hub makes. It creates and versions its schema itself and records receptions;
// it knows nothing of MQTT, of archives or of what a report shows.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

constexpr int HUB_SCHEMA_VERSION = 3;  // the newest schema this program knows

// Results of hub_db_open.
constexpr int HUB_DB_OK = 0;
constexpr int HUB_DB_CANNOT = 1;  // cannot be opened or its schema made
constexpr int HUB_DB_NEWER = 2;   // holds a schema newer than HUB_SCHEMA_VERSION

// Results of recording (hub_db_record, hub_db_sent_result, hub_db_commit).
constexpr int HUB_REC_OK = 0;
constexpr int HUB_REC_AWAY = -1;     // the database failed or went away: try again later
constexpr int HUB_REC_REFUSED = -2;  // the database refused what it was given (a value it
                                     // cannot store): trying again gives the same answer

// One sample of a packet as the station decoded it.
struct hub_sample {
    int chan;
    std::string name;
    int raw;
    bool has_value;  // false for a status word (null in the message)
    double value;
    std::string units;
    std::string limit;  // "ok", "low", "high" or ""
};

// One station's reception of one frame.
struct hub_reception {
    std::string station;
    int64_t received_ms;  // milliseconds since 1970, UTC
    uint32_t time;        // the packet's own time
    std::string satellite;
    std::string config;
    std::string frame;  // the AX.25 frame, first address byte through the check bytes
    std::vector<hub_sample> samples;
};

// One station's report of one pass of a satellite, as its monitor published it on
// <topic>/pass (times in seconds since 1970); record is the whole JSON text.
struct hub_pass {
    std::string station, satellite, config;
    int64_t norad = 0;
    int64_t aos = 0, culmination = 0, los = 0;
    double max_elevation = 0;
    int64_t frames_heard = 0, frames_rejected = 0, frames_expected = 0;
    double coverage = 0;
    int64_t longest_gap = 0;  // seconds
    std::string record;
};

// A station as its monitor published it, retained, on <topic>/station.
struct hub_station {
    std::string callsign;
    bool has_place = false;  // latitude and longitude given
    double latitude = 0, longitude = 0;
    bool has_altitude = false;
    double altitude = 0;     // metres
    int64_t updated = 0;     // when the hub took it, seconds since 1970
};

struct hub_db;

// A row of a query: its columns as bytes (bytea and blobs as their bytes, numbers as
// text, NULL as empty).
using hub_row_fn = void (*)(void* ctx, const std::vector<std::string>& cols);

// Opens the database named by where: a postgresql:// or postgres:// URL (libpq), else a
// file path (SQLite, made when missing). Makes the schema when there is none. HUB_DB_OK
// with db set, or HUB_DB_CANNOT / HUB_DB_NEWER with why set.
int hub_db_open(const std::string& where, hub_db*& db, std::string& why);
// Closes db (an open transaction is rolled back).
void hub_db_close(hub_db* db);
// "SQLite" or "PostgreSQL".
const char* hub_db_kind(const hub_db* db);
// Begins, commits or rolls back a transaction. 0, or -1 with why set (commit:
// HUB_REC_AWAY or HUB_REC_REFUSED).
int hub_db_begin(hub_db* db, std::string& why);
int hub_db_commit(hub_db* db, std::string& why);
void hub_db_rollback(hub_db* db);
// Records the receptions inside the open transaction: a frame not yet stored is stored
// with its samples (counted in fresh), one that is only gets the reception, and a
// reception already recorded (the same station and time) adds nothing. HUB_REC_OK, or
// HUB_REC_AWAY / HUB_REC_REFUSED with why set (the transaction must then be rolled back).
int hub_db_record(hub_db* db, const std::vector<hub_reception>& batch, uint64_t& fresh, std::string& why);
// Records a pass inside the open transaction (one already recorded, the same station,
// configuration and AOS, adds nothing). HUB_REC_OK, or HUB_REC_AWAY / HUB_REC_REFUSED
// with why set.
int hub_db_record_pass(hub_db* db, const hub_pass& p, std::string& why);
// Records a station inside the open transaction, in place of what it said before.
int hub_db_record_station(hub_db* db, const hub_station& s, std::string& why);
// A batch sent ahead: the backend runs it as a transaction of its own while the caller
// goes on, one batch at a time, outside any transaction opened with hub_db_begin.
// Whether db can (PostgreSQL; SQLite, in the caller's own thread, gains nothing by it).
bool hub_db_sends_ahead(const hub_db* db);
// Sends the receptions of batch (as hub_db_record stores them) without waiting. 0, or -1
// with why set.
int hub_db_send(hub_db* db, std::span<const hub_reception> batch, std::string& why);
// Whether the answer to the batch sent is here (hub_db_sent_result will not wait).
bool hub_db_sent_done(hub_db* db);
// Waits for the answer to the batch sent: HUB_REC_OK once it is committed (its new
// frames added to fresh), HUB_REC_AWAY or HUB_REC_REFUSED with why set when it is not.
int hub_db_sent_result(hub_db* db, uint64_t& fresh, std::string& why);
// Runs a query written in the SQL both databases read, calling fn for each row; its
// parameters $1, $2, ... are the texts of params, bound with their lengths (SQLite reads
// $1 as PostgreSQL does). 0, or -1 with why set.
int hub_db_rows(hub_db* db, const std::string& sql, hub_row_fn fn, void* ctx, std::string& why,
                const std::vector<std::string>& params = {});

// The schema's statements for a database whose row ids are id_type and bytes bytes_type,
// with ref after the frame_id of receptions and samples (their foreign key, or "").
std::vector<std::string> hub_db_schema(const char* id_type, const char* bytes_type, const char* ref);
