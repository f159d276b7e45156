// JSON lines: the packet record's object, one to a line.
#include "exporter/formats.h"

void exp_jsonl_packet(std::string& out, const rec_packet& p, const rec_ident& id,
                      std::string_view more)
{
    rec_packet_json(out, p, id, more);
    out += '\n';
}
