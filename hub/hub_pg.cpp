// The PostgreSQL backend (libpq): a reception is one round trip, its statements sent
// together as one query text inside the hub's transaction.
#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "hub/hub_db_impl.h"

namespace {

constexpr Oid BYTEA_OID = 17;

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

// Sends sql (one or more statements) and takes every result: fn gets the rows of the
// first result that has rows. 0, or -1 with why set by the first error.
int run(hub_db* db, const std::string& sql, hub_row_fn fn, void* ctx, std::string& why)
{
    if (PQsendQuery(conn(db), sql.c_str()) == 0) {
        why = message_of(PQerrorMessage(conn(db)));
        return -1;
    }
    int r = 0;
    bool rows_given = false;
    while (PGresult* res = PQgetResult(conn(db))) {
        ExecStatusType st = PQresultStatus(res);
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
            if (r == 0)
                why = message_of(PQresultErrorMessage(res));
            r = -1;
        } else if (st == PGRES_TUPLES_OK && fn != nullptr && !rows_given) {
            rows_given = true;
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
        PQclear(res);
    }
    if (r == 0 && PQstatus(conn(db)) != CONNECTION_OK) {
        why = message_of(PQerrorMessage(conn(db)));
        r = -1;
    }
    return r;
}

int pg_exec(hub_db* db, const std::string& sql, std::string& why)
{
    return run(db, sql, nullptr, nullptr, why);
}

int pg_rows(hub_db* db, const std::string& sql, hub_row_fn fn, void* ctx, std::string& why)
{
    return run(db, sql, fn, ctx, why);
}

void set_fresh(void* ctx, const std::vector<std::string>& cols)
{
    if (!cols.empty())
        *static_cast<uint64_t*>(ctx) += std::strtoull(cols[0].c_str(), nullptr, 10);
}

// Arrays in PostgreSQL's text form, one element at a time.
struct pg_array {
    std::string text = "{";
    void sep()
    {
        if (text.size() > 1)
            text += ',';
    }
    void add_int(int64_t v)
    {
        sep();
        text += std::to_string(v);
    }
    void add_text(const std::string& v)
    {
        sep();
        text += '"';
        for (char c : v) {
            if (c == '"' || c == '\\')
                text += '\\';
            text += c;
        }
        text += '"';
    }
    void add_bytes(const std::string& v)
    {
        static const char HEX[] = "0123456789abcdef";
        sep();
        text += "\"\\\\x";
        for (unsigned char c : v) {
            text += HEX[c >> 4];
            text += HEX[c & 15];
        }
        text += '"';
    }
    void add_value(const hub_sample& x)
    {
        sep();
        if (!x.has_value) {
            text += "NULL";
            return;
        }
        char v[40];
        std::snprintf(v, sizeof v, "%.17g", x.value);
        text += v;
    }
    const char* done()
    {
        text += '}';
        return text.c_str();
    }
};

// Runs one statement with its parameters in text form; fn gets its rows.
int run_params(hub_db* db, const char* sql, const std::vector<const char*>& params, hub_row_fn fn, void* ctx,
               std::string& why)
{
    PGresult* res = PQexecParams(conn(db), sql, static_cast<int>(params.size()), nullptr, params.data(), nullptr,
                                 nullptr, 0);
    ExecStatusType st = PQresultStatus(res);
    int r = 0;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        why = message_of(res != nullptr ? PQresultErrorMessage(res) : PQerrorMessage(conn(db)));
        r = -1;
    } else if (fn != nullptr && st == PGRES_TUPLES_OK && PQntuples(res) > 0) {
        fn(ctx, {PQgetvalue(res, 0, 0)});
    }
    PQclear(res);
    return r;
}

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
// Every reception of a batch, whoever stored its frame.
constexpr const char* INSERT_RECEPTIONS =
    "INSERT INTO receptions (frame_id, station, received) SELECT fr.id, u.station, u.received FROM "
    "unnest($1::bytea[], $2::text[], $3::bigint[]) AS u (bytes, station, received) "
    "JOIN frames fr ON fr.bytes = u.bytes ORDER BY fr.id, u.station, u.received ON CONFLICT DO NOTHING";

// A batch is two statements: its new frames with their samples, then its receptions.
// Frames go in the order of their bytes and receptions in the order of their keys, so
// that hubs writing the same frames at once take their locks in one order and never
// wait on each other in a circle.
int pg_record(hub_db* db, const std::vector<hub_reception>& batch, uint64_t& fresh, std::string& why)
{
    if (batch.empty())
        return 0;
    std::vector<const hub_reception*> order;
    for (const hub_reception& r : batch)
        order.push_back(&r);
    std::stable_sort(order.begin(), order.end(),
                     [](const hub_reception* a, const hub_reception* b) { return a->frame < b->frame; });
    pg_array f_bytes, f_time, f_sat, f_cfg, s_k, s_seq, s_chan, s_name, s_raw, s_value, s_units, s_limit;
    pg_array r_bytes, r_station, r_received;
    const std::string* last = nullptr;
    int64_t k = 0;
    for (const hub_reception* r : order) {
        r_bytes.add_bytes(r->frame);
        r_station.add_text(r->station);
        r_received.add_int(r->received_ms);
        if (last != nullptr && *last == r->frame)
            continue;  // a frame twice in the batch: stored from its first message
        last = &r->frame;
        k++;
        f_bytes.add_bytes(r->frame);
        f_time.add_int(r->time);
        f_sat.add_text(r->satellite);
        f_cfg.add_text(r->config);
        for (size_t i = 0; i < r->samples.size(); i++) {
            const hub_sample& x = r->samples[i];
            s_k.add_int(k);
            s_seq.add_int(static_cast<int64_t>(i));
            s_chan.add_int(x.chan);
            s_name.add_text(x.name);
            s_raw.add_int(x.raw);
            s_value.add_value(x);
            s_units.add_text(x.units);
            s_limit.add_text(x.limit);
        }
    }
    std::vector<const char*> frames = {f_bytes.done(), f_time.done(), f_sat.done(),   f_cfg.done(),
                                       s_k.done(),     s_seq.done(),  s_chan.done(),  s_name.done(),
                                       s_raw.done(),   s_value.done(), s_units.done(), s_limit.done()};
    if (run_params(db, INSERT_FRAMES, frames, set_fresh, &fresh, why) != 0)
        return -1;
    return run_params(db, INSERT_RECEPTIONS, {r_bytes.done(), r_station.done(), r_received.done()}, nullptr,
                      nullptr, why);
}

void pg_close(hub_db* db)
{
    PQfinish(conn(db));
}

const hub_db_calls PG_CALLS = {"PostgreSQL", pg_exec, pg_record, pg_rows, pg_close};

// Server notices ("relation already exists, skipping") are not the hub's to show.
void quiet(void*, const char*) {}

}  // namespace

int hub_pg_open(const std::string& url, hub_db& db, std::string& why)
{
    PGconn* c = PQconnectdb(url.c_str());
    db.handle = c;
    db.calls = &PG_CALLS;
    if (c == nullptr || PQstatus(c) != CONNECTION_OK) {
        why = message_of(c != nullptr ? PQerrorMessage(c) : "no memory");
        return -1;
    }
    PQsetNoticeProcessor(c, quiet, nullptr);
    return 0;
}
