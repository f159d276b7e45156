// Reference converter for the benchmark: the same listing as orbconv from the same
// archive, written the plain way, one fprintf per line on a default stream. Takes the
// input and the output name; the header names the input as orbconv does.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// One row ties an input extension, lower case with its dot, to the satellite and configuration
// names that the listing's header shows.
struct ref_row {
    const char* in_ext;
    const char* sat_name;
    const char* cfg_name;
};

const ref_row ref_table[] = {
    {".2tp", "Quill-2", "orb2mon"},  {".3tp", "Quill-3", "orb3mon"},
    {".5tp", "Quill-5", "orb5mon"},  {".ktp", "HERON-16", "kite"},
    {".ttp", "HERON-18", "tern"},    {".gtp", "HERON-19", "gull"},
};

}  // namespace

// Returns 0 after a listing, 1 for wrong usage or an illegal word type, 2 when a file can't be
// opened and 32 for a read or close error.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: orbconv_ref <infile> <outfile>\n", stderr);
        return 1;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::printf("Couldn't open <%s>\n", argv[1]);
        return 2;
    }
    std::string name = argv[1];
    // Only this copy is lowered and trimmed, after the file was opened by the name as given:
    // C:\DATA\PASS.5TP becomes pass.5tp, which then matches the table's lower-case .5tp.
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (name.size() >= 2 && name[1] == ':')
        name.erase(0, 2);
    std::size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    std::size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    const char* sat = "unknown";
    const char* cfg = "unknown";
    for (const ref_row& row : ref_table)
        if (ext == row.in_ext) {
            sat = row.sat_name;
            cfg = row.cfg_name;
        }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::printf("Couldn't open <%s>\n", argv[2]);
        return 2;
    }
    std::fprintf(out, "$H ASCII standard telemetry.\r\n");
    std::fprintf(out, "$H Source file : %s\r\n", name.c_str());
    std::fprintf(out, "$H Contains all channels.\r\n");
    std::fprintf(out, "$I %s\r\n", sat);
    std::fprintf(out, "$F %s.cfg\r\n", cfg);

    // Lives outside the record loop, so a record without a set-channel word goes on from the
    // channel the last one reached.
    int channel = 0;
    long frames = 0;
    int status = 0;
    unsigned char head[6];
    unsigned char body[256];
    while (status == 0 && std::fread(head, 1, 2, in) == 2) {
        unsigned length = head[0] | (head[1] << 8);
        // The length counts the four time bytes but not itself: 10 means the time and three words.
        // The upper bound also keeps the read inside body.
        if (length > 256 || length < 4)
            break;
        if (std::fread(head + 2, 1, 4, in) != 4 || std::fread(body, 1, length - 4, in) != length - 4)
            break;
        unsigned long time = head[2] | (head[3] << 8) | (head[4] << 16) |
                             (static_cast<unsigned long>(head[5]) << 24);
        unsigned words = (length - 4) / 2;
        if (words == 0)
            break;
        ++frames;
        // From channel 0, the words 0x2005, 0x0123, 0x1044 give the time line, then "5, 291" and
        // "6, 68", and leave the channel at 6.
        for (unsigned k = 0; k < words; ++k) {
            unsigned word = body[2 * k] | (body[2 * k + 1] << 8);
            unsigned type = word >> 12;
            int value = static_cast<int>(word & 0x0FFF);
            if (type == 0) {
                std::fprintf(out, "%d, %d\r\n", channel, value);
                ++channel;
            } else if (type == 1) {
                std::fprintf(out, "%d, %d\r\n", channel, value);
            } else if (type == 2) {
                channel = value;
                std::fprintf(out, "$T %lu\r\n", time);
            } else {
                std::printf("ERROR: Illegal entry type in standard packet (0x%x)\n", type);
                status = 1;
                break;
            }
        }
    }
    std::printf("Frames     : %ld\n", frames);
    // Closing flushes the buffered listing, so a late write error can show here; an earlier status
    // is kept. The input's error flag must be read before it is closed.
    if (std::fclose(out) != 0 || std::ferror(in))
        status = status == 0 ? 32 : status;
    std::fclose(in);
    return status;
}
