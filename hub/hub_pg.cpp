// The PostgreSQL backend (libpq): a batch of receptions is two statements whose
// parameters are arrays in the server's binary form (each element with its length, no
// text to quote), run inside the hub's transaction, or sent in a pipeline as a
// transaction of their own while the hub goes on reading.
#include <libpq-fe.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <span>

#include "hub/hub_db_impl.h"

namespace {

// Type ids of the server (pg_type), fixed since the first versions.
constexpr Oid BYTEA_OID = 17;
constexpr Oid INT8_OID = 20;
constexpr Oid INT4_OID = 23;
constexpr Oid TEXT_OID = 25;
constexpr Oid FLOAT8_OID = 701;
constexpr Oid INT4_ARRAY_OID = 1007;
constexpr Oid TEXT_ARRAY_OID = 1009;
constexpr Oid BYTEA_ARRAY_OID = 1001;
constexpr Oid INT8_ARRAY_OID = 1016;
constexpr Oid FLOAT8_ARRAY_OID = 1022;

PGconn* conn(hub_db* db)
{
    return static_cast<PGconn*>(db->handle);
}

// The server's message, its line end cut.
std::string message_of(const char* text)
{
    std::string s = text != nullptr ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s.empty() ? "failed" : s;
}

// The reason of a failed result: the server's primary message (its context lines are
// not for a log line), else libpq's.
std::string reason_of(const PGresult* res)
{
    const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
    return message_of(primary != nullptr ? primary : PQresultErrorMessage(res));
}

// What a failed result means: the server refused the data it was given (a data
// exception, class 22, or a constraint, class 23) on a connection that is still good,
// or anything else (the server or the connection away, a lock or serialisation
// conflict, a fault of the hub's own SQL), which is tried again.
int fault_of(hub_db* db, const PGresult* res)
{
    const char* state = res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    bool refused = state != nullptr && (std::strncmp(state, "22", 2) == 0 || std::strncmp(state, "23", 2) == 0);
    return refused && PQstatus(conn(db)) == CONNECTION_OK ? HUB_REC_REFUSED : HUB_REC_AWAY;
}

// The columns of a row of res as bytes (bytea unescaped).
void give_rows(const PGresult* res, hub_row_fn fn, void* ctx)
{
    std::vector<std::string> cols(static_cast<size_t>(PQnfields(res)));
    for (int row = 0; row < PQntuples(res); row++) {
        for (int c = 0; c < PQnfields(res); c++) {
            const char* v = PQgetvalue(res, row, c);
            if (PQftype(res, c) == BYTEA_OID && !PQgetisnull(res, row, c)) {
                size_t n = 0;
                unsigned char* b = PQunescapeBytea(reinterpret_cast<const unsigned char*>(v), &n);
                cols[static_cast<size_t>(c)].assign(reinterpret_cast<char*>(b), n);
                PQfreemem(b);
            } else {
                cols[static_cast<size_t>(c)] = v;
            }
        }
        fn(ctx, cols);
    }
}

// Takes every result of the query sent: fn gets the rows of the first result that has
// rows. 0, or HUB_REC_AWAY / HUB_REC_REFUSED with why set by the first error.
int run_results(hub_db* db, hub_row_fn fn, void* ctx, std::string& why)
{
    int r = 0;
    bool rows_given = false;
    while (PGresult* res = PQgetResult(conn(db))) {
        ExecStatusType st = PQresultStatus(res);
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
            if (r == 0) {
                why = reason_of(res);
                r = fault_of(db, res);
            }
        } else if (st == PGRES_TUPLES_OK && fn != nullptr && !rows_given) {
            rows_given = true;
            give_rows(res, fn, ctx);
        }
        PQclear(res);
    }
    if (r == 0 && PQstatus(conn(db)) != CONNECTION_OK) {
        why = message_of(PQerrorMessage(conn(db)));
        r = HUB_REC_AWAY;
    }
    return r;
}

// The hub's own statements (no outside text in them), run as they are.
int pg_exec(hub_db* db, const std::string& sql, std::string& why)
{
    if (PQsendQuery(conn(db), sql.c_str()) == 0) {
        why = message_of(PQerrorMessage(conn(db)));
        return HUB_REC_AWAY;
    }
    return run_results(db, nullptr, nullptr, why);
}

// One statement with its parameters as texts of their lengths; fn gets its rows.
int pg_rows(hub_db* db, const std::string& sql, hub_row_fn fn, void* ctx, std::string& why,
            const std::vector<std::string>& params)
{
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (const std::string& p : params) {
        values.push_back(p.data());
        lengths.push_back(static_cast<int>(p.size()));
        formats.push_back(0);
    }
    if (PQsendQueryParams(conn(db), sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                          lengths.data(), formats.data(), 0) == 0) {
        why = message_of(PQerrorMessage(conn(db)));
        return HUB_REC_AWAY;
    }
    return run_results(db, fn, ctx, why);
}

void set_fresh(void* ctx, const std::vector<std::string>& cols)
{
    if (!cols.empty())
        *static_cast<uint64_t*>(ctx) += std::strtoull(cols[0].c_str(), nullptr, 10);
}

// A one-dimensional array in the server's binary form: its header (dimensions, a flag
// for NULL elements, the element type, the length and lower bound), then each element
// as its length (-1 for NULL) and its bytes, every number in network order.
struct pg_array {
    Oid array_type = 0;
    Oid element_type = 0;
    std::string body;
    int32_t count = 0;
    bool nulls = false;

    void put32(std::string& out, uint32_t v) const
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>((v >> shift) & 0xFF);
    }
    void put64(uint64_t v)
    {
        for (int shift = 56; shift >= 0; shift -= 8)
            body += static_cast<char>((v >> shift) & 0xFF);
    }
    void add_int8(int64_t v)
    {
        put32(body, 8);
        put64(static_cast<uint64_t>(v));
        count++;
    }
    void add_int4(int32_t v)
    {
        put32(body, 4);
        put32(body, static_cast<uint32_t>(v));
        count++;
    }
    // Text and bytes alike: the length, then the bytes as they are.
    void add_bytes(const std::string& v)
    {
        put32(body, static_cast<uint32_t>(v.size()));
        body += v;
        count++;
    }
    void add_value(const hub_sample& x)
    {
        if (!x.has_value) {
            put32(body, 0xFFFFFFFFu);
            nulls = true;
        } else {
            put32(body, 8);
            put64(std::bit_cast<uint64_t>(x.value));
        }
        count++;
    }
    // The whole array: with no element, an array of no dimension.
    std::string done() const
    {
        std::string out;
        put32(out, count > 0 ? 1 : 0);
        put32(out, nulls ? 1 : 0);
        put32(out, element_type);
        if (count > 0) {
            put32(out, static_cast<uint32_t>(count));
            put32(out, 1);
        }
        return out + body;
    }
};

// The new frames of a batch with their samples, in one statement: a sample goes in only
// with a frame that this statement inserted (k numbers the frames of the batch).
constexpr const char* INSERT_FRAMES =
    "WITH v AS (SELECT * FROM unnest($1::bytea[], $2::bigint[], $3::text[], $4::text[]) WITH ORDINALITY "
    "AS v (bytes, time, satellite, config, k)), "
    "f AS (INSERT INTO frames (bytes, time, satellite, config) SELECT bytes, time, satellite, config FROM v "
    "ORDER BY k ON CONFLICT (bytes) DO NOTHING RETURNING id, bytes), "
    "fk AS (SELECT f.id, v.k FROM f JOIN v ON v.bytes = f.bytes), "
    "s AS (INSERT INTO samples (frame_id, seq, channel, name, raw, value, units, limit_state) "
    "SELECT fk.id, u.seq, u.channel, u.name, u.raw, u.value, u.units, u.limit_state FROM fk JOIN "
    "unnest($5::bigint[], $6::int[], $7::int[], $8::text[], $9::int[], $10::float8[], $11::text[], $12::text[]) "
    "AS u (k, seq, channel, name, raw, value, units, limit_state) ON u.k = fk.k RETURNING 1) "
    "SELECT COUNT(*) FROM f";
// Every reception of a batch, whoever stored its frame. A statement of its own, after
// the frames': it sees the frames that another hub committed meanwhile.
constexpr const char* INSERT_RECEPTIONS =
    "INSERT INTO receptions (frame_id, station, received) SELECT fr.id, u.station, u.received FROM "
    "unnest($1::bytea[], $2::text[], $3::bigint[]) AS u (bytes, station, received) "
    "JOIN frames fr ON fr.bytes = u.bytes ORDER BY fr.id, u.station, u.received ON CONFLICT DO NOTHING";

// The parameters of one statement: binary arrays with their types and lengths.
struct pg_params {
    std::vector<std::string> values;
    std::vector<Oid> types;
    std::vector<const char*> ptrs;
    std::vector<int> lengths, formats;

    void add(const pg_array& a)
    {
        values.push_back(a.done());
        types.push_back(a.array_type);
    }
    void ready()
    {
        for (const std::string& v : values) {
            ptrs.push_back(v.data());
            lengths.push_back(static_cast<int>(v.size()));
            formats.push_back(1);
        }
    }
};

// The arrays of a batch: its new frames with their samples, and its receptions.
// Frames go in the order of their bytes and receptions in the order of their keys, so
// that hubs writing the same frames at once take their locks in one order and never
// wait on each other in a circle.
struct pg_batch {
    pg_params frames;      // of INSERT_FRAMES
    pg_params receptions;  // of INSERT_RECEPTIONS
};

void fill(pg_batch& b, std::span<const hub_reception> batch)
{
    const pg_array bytea{BYTEA_ARRAY_OID, BYTEA_OID, {}}, int8{INT8_ARRAY_OID, INT8_OID, {}},
        int4{INT4_ARRAY_OID, INT4_OID, {}}, text{TEXT_ARRAY_OID, TEXT_OID, {}},
        float8{FLOAT8_ARRAY_OID, FLOAT8_OID, {}};
    pg_array f_bytes = bytea, f_time = int8, f_sat = text, f_cfg = text, s_k = int8, s_seq = int4, s_chan = int4,
             s_name = text, s_raw = int4, s_value = float8, s_units = text, s_limit = text, r_bytes = bytea,
             r_station = text, r_received = int8;
    std::vector<const hub_reception*> order;
    for (const hub_reception& r : batch)
        order.push_back(&r);
    std::stable_sort(order.begin(), order.end(),
                     [](const hub_reception* a, const hub_reception* b) { return a->frame < b->frame; });
    const std::string* last = nullptr;
    int64_t k = 0;
    for (const hub_reception* r : order) {
        r_bytes.add_bytes(r->frame);
        r_station.add_bytes(r->station);
        r_received.add_int8(r->received_ms);
        if (last != nullptr && *last == r->frame)
            continue;  // a frame twice in the batch: stored from its first message
        last = &r->frame;
        k++;
        f_bytes.add_bytes(r->frame);
        f_time.add_int8(r->time);
        f_sat.add_bytes(r->satellite);
        f_cfg.add_bytes(r->config);
        for (size_t i = 0; i < r->samples.size(); i++) {
            const hub_sample& x = r->samples[i];
            s_k.add_int8(k);
            s_seq.add_int4(static_cast<int32_t>(i));
            s_chan.add_int4(x.chan);
            s_name.add_bytes(x.name);
            s_raw.add_int4(x.raw);
            s_value.add_value(x);
            s_units.add_bytes(x.units);
            s_limit.add_bytes(x.limit);
        }
    }
    for (const pg_array* a : {&f_bytes, &f_time, &f_sat, &f_cfg, &s_k, &s_seq, &s_chan, &s_name, &s_raw, &s_value,
                              &s_units, &s_limit})
        b.frames.add(*a);
    for (const pg_array* a : {&r_bytes, &r_station, &r_received})
        b.receptions.add(*a);
    b.frames.ready();
    b.receptions.ready();
}

// Sends one statement of a batch (text results).
bool send_params(hub_db* db, const char* sql, const pg_params& p)
{
    return PQsendQueryParams(conn(db), sql, static_cast<int>(p.ptrs.size()), p.types.data(), p.ptrs.data(),
                             p.lengths.data(), p.formats.data(), 0) != 0;
}

// A batch is two statements inside the hub's transaction.
int pg_record(hub_db* db, const std::vector<hub_reception>& batch, uint64_t& fresh, std::string& why)
{
    if (batch.empty())
        return HUB_REC_OK;
    pg_batch b;
    fill(b, batch);
    for (auto [sql, params] : {std::pair{INSERT_FRAMES, &b.frames}, std::pair{INSERT_RECEPTIONS, &b.receptions}}) {
        if (!send_params(db, sql, *params)) {
            why = message_of(PQerrorMessage(conn(db)));
            return HUB_REC_AWAY;
        }
        uint64_t n = 0;
        if (int r = run_results(db, set_fresh, &n, why); r != HUB_REC_OK)
            return r;
        if (sql == INSERT_FRAMES)
            fresh += n;
    }
    return HUB_REC_OK;
}

// The answer to a batch sent ahead, taken as it comes.
struct pg_sent {
    bool synced = false;  // the pipeline's end is here: every answer taken
    int result = HUB_REC_OK;
    std::string why;
    uint64_t fresh = 0;
};

pg_sent& sent(hub_db* db)
{
    return *static_cast<pg_sent*>(db->extra);
}

// Takes the answers of the pipeline that are here (with wait, all of them): the first
// error's result and reason, the new frames counted, until the pipeline's end.
void take_sent(hub_db* db, bool wait)
{
    pg_sent& s = sent(db);
    int ends = 0;  // statements' ends in a row: a pipeline of two has two before its sync
    while (!s.synced) {
        if (PQstatus(conn(db)) != CONNECTION_OK || ends > 2) {
            if (s.result == HUB_REC_OK) {
                s.result = HUB_REC_AWAY;
                s.why = message_of(PQerrorMessage(conn(db)));
            }
            s.synced = true;
            break;
        }
        if (!wait && (PQconsumeInput(conn(db)) == 0 || PQisBusy(conn(db)) != 0)) {
            if (PQstatus(conn(db)) == CONNECTION_OK)
                return;
            continue;
        }
        PGresult* res = PQgetResult(conn(db));
        if (res == nullptr) {
            ends++;  // the end of one statement's results
            continue;
        }
        ends = 0;
        ExecStatusType st = PQresultStatus(res);
        if (st == PGRES_PIPELINE_SYNC) {
            s.synced = true;
        } else if (st == PGRES_TUPLES_OK) {
            if (PQntuples(res) > 0)
                s.fresh += std::strtoull(PQgetvalue(res, 0, 0), nullptr, 10);
        } else if (st != PGRES_COMMAND_OK && st != PGRES_PIPELINE_ABORTED && s.result == HUB_REC_OK) {
            s.why = reason_of(res);
            s.result = fault_of(db, res);
        }
        PQclear(res);
    }
    if (PQpipelineStatus(conn(db)) != PQ_PIPELINE_OFF && PQexitPipelineMode(conn(db)) == 0 &&
        s.result == HUB_REC_OK) {
        s.result = HUB_REC_AWAY;
        s.why = message_of(PQerrorMessage(conn(db)));
    }
}

// A batch as a transaction of its own: both statements in one pipeline, which the
// server runs as one implicit transaction and commits at the pipeline's sync. Sent
// without waiting.
int pg_send(hub_db* db, std::span<const hub_reception> batch, std::string& why)
{
    pg_batch b;
    fill(b, batch);
    sent(db) = pg_sent{};
    if (PQenterPipelineMode(conn(db)) == 0 || !send_params(db, INSERT_FRAMES, b.frames) ||
        !send_params(db, INSERT_RECEPTIONS, b.receptions) || PQpipelineSync(conn(db)) == 0 ||
        PQflush(conn(db)) < 0) {
        why = message_of(PQerrorMessage(conn(db)));
        if (PQpipelineStatus(conn(db)) != PQ_PIPELINE_OFF)
            take_sent(db, true);  // what was sent of it, answered or not, and out of the pipeline
        return HUB_REC_AWAY;
    }
    return HUB_REC_OK;
}

// Whether the answer to the batch sent is all here.
bool pg_sent_done(hub_db* db)
{
    // What is still to send goes as the socket takes it.
    if (PQflush(conn(db)) < 0)
        return true;
    take_sent(db, false);
    return sent(db).synced;
}

// Takes the answer to the batch sent (waiting for it): HUB_REC_OK once it is committed.
int pg_sent_result(hub_db* db, uint64_t& fresh, std::string& why)
{
    // What is still to send goes first (the connection blocks until it is sent).
    PQflush(conn(db));
    take_sent(db, true);
    pg_sent& s = sent(db);
    if (s.result != HUB_REC_OK) {
        why = s.why;
        return s.result;
    }
    fresh += s.fresh;
    return HUB_REC_OK;
}

void pg_close(hub_db* db)
{
    PQfinish(conn(db));
    delete static_cast<pg_sent*>(db->extra);
}

const hub_db_calls PG_CALLS = {"PostgreSQL", pg_exec, pg_record, pg_rows, pg_close, pg_send, pg_sent_done, pg_sent_result};

// Server notices ("relation already exists, skipping") are not the hub's to show.
void quiet(void*, const char*) {}

}  // namespace

int hub_pg_open(const std::string& url, hub_db& db, std::string& why)
{
    // A server that stops answering (its host gone, the network cut) is a failure in
    // seconds, not after the system's minutes: while the hub waits on it, it cannot keep
    // the broker's connection alive, which the broker drops after 45 s of silence. The
    // URL's own settings of these come after and win.
    const char* const keys[] = {"connect_timeout", "keepalives_idle", "keepalives_interval", "keepalives_count",
                                "tcp_user_timeout", "dbname", nullptr};
    const char* const values[] = {"10", "10", "5", "2", "20000", url.c_str(), nullptr};
    PGconn* c = PQconnectdbParams(keys, values, 1);
    db.handle = c;
    db.calls = &PG_CALLS;
    db.extra = new pg_sent;
    if (c == nullptr || PQstatus(c) != CONNECTION_OK) {
        why = message_of(c != nullptr ? PQerrorMessage(c) : "no memory");
        return -1;
    }
    PQsetNoticeProcessor(c, quiet, nullptr);
    return 0;
}
