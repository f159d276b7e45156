/*
 * Joins byte vectors and serves one byte by byte, going over to an endless filler when the data
 * runs out.
 */
#include "bytes.h"

#include "monitor/links/kiss.h"

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t>& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

uint8_t vec_next(void* ctx)
{
    auto* s = static_cast<vec_source*>(ctx);
    if (s->pos < s->data->size())
        return (*s->data)[s->pos++];
    // extra counts filler bytes alone, so its parity puts FEND first and 0xEE second.
    return (s->extra++ % 2 == 0) ? FEND : 0xEE;
}
