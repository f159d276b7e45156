// The PostgreSQL backend (libpq): a reception is one round trip, its statements sent
// together as one query text inside the hub's transaction.
#include <libpq-fe.h>

#include <cstdio>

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

void bytea_literal(std::string& out, const std::string& bytes)
{
    static const char HEX[] = "0123456789abcdef";
    out += "'\\x";
    for (unsigned char c : bytes) {
        out += HEX[c >> 4];
        out += HEX[c & 15];
    }
    out += "'::bytea";
}

void set_fresh(void* ctx, const std::vector<std::string>& cols)
{
    *static_cast<bool*>(ctx) = !cols.empty() && cols[0] == "1";
}

int pg_record(hub_db* db, const hub_reception& r, bool& fresh, std::string& why)
{
    std::string bytes;
    bytea_literal(bytes, r.frame);
    // The frame and its samples in one statement: the samples go in only with a frame
    // that this statement inserted. Then the reception, whoever stored the frame.
    std::string sql = "WITH f AS (INSERT INTO frames (bytes, time, satellite, config) VALUES (" + bytes + ", " +
                      std::to_string(r.time) + ", " + hub_db_literal(r.satellite) + ", " +
                      hub_db_literal(r.config) + ") ON CONFLICT (bytes) DO NOTHING RETURNING id)";
    if (!r.samples.empty()) {
        sql += ", s AS (INSERT INTO samples (frame_id, seq, channel, name, raw, value, units, limit_state) "
               "SELECT f.id, v.seq, v.channel, v.name, v.raw, v.value, v.units, v.limit_state FROM f, (VALUES ";
        for (size_t i = 0; i < r.samples.size(); i++) {
            const hub_sample& x = r.samples[i];
            char value[40] = "NULL";
            if (x.has_value)
                std::snprintf(value, sizeof value, "%.17g", x.value);
            sql += i > 0 ? ", (" : "(";
            sql += std::to_string(i) + ", " + std::to_string(x.chan) + ", " + hub_db_literal(x.name) + ", " +
                   std::to_string(x.raw) + ", " + value + "::double precision, " + hub_db_literal(x.units) + ", " +
                   hub_db_literal(x.limit) + ")";
        }
        sql += ") AS v (seq, channel, name, raw, value, units, limit_state) RETURNING 1)";
    }
    sql += " SELECT COUNT(*) FROM f; INSERT INTO receptions (frame_id, station, received) SELECT id, " +
           hub_db_literal(r.station) + ", " + std::to_string(r.received_ms) + " FROM frames WHERE bytes = " +
           bytes + " ON CONFLICT DO NOTHING";
    fresh = false;
    return run(db, sql, set_fresh, &fresh, why);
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
