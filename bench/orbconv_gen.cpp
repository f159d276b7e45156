// Archive generator for the converter benchmark: writes an archive file of the given
// size in MB (10^6 bytes, at least) of records as the monitor writes them: a length,
// a time a few seconds after the last, a set-channel word, then mostly samples with a
// sample-in-place word or another set-channel word now and then. Deterministic.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

std::uint32_t gen_state = 0x2545F491;

std::uint32_t gen_next()
{
    gen_state ^= gen_state << 13;
    gen_state ^= gen_state >> 17;
    gen_state ^= gen_state << 5;
    return gen_state;
}

void put16(unsigned char* p, unsigned v)
{
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>(v >> 8);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: orbconv_gen <archive file> <size in MB>\n", stderr);
        return 1;
    }
    long long want = std::atoll(argv[2]) * 1000000LL;
    std::FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::uint32_t time = 675266476;
    unsigned char rec[2 + 256];
    long long written = 0;
    while (written < want) {
        unsigned words = 1 + gen_next() % 126;  // 6 to 256 bytes
        unsigned length = 4 + 2 * words;
        time += 1 + gen_next() % 8;
        put16(rec, length);
        put16(rec + 2, time & 0xFFFF);
        put16(rec + 4, time >> 16);
        unsigned channel = gen_next() % 64;
        put16(rec + 6, 0x2000 | channel);
        for (unsigned i = 1; i < words; ++i) {
            std::uint32_t r = gen_next();
            unsigned value = r & 0x0FFF;
            unsigned word = value;  // a sample that advances the channel
            if ((r >> 12) % 32 == 0)
                word = 0x1000 | value;  // a sample in place
            else if ((r >> 12) % 32 == 1)
                word = 0x2000 | (value & 0x7F);  // a new channel
            put16(rec + 6 + 2 * i, word);
        }
        if (std::fwrite(rec, 1, 2 + length, f) != 2 + length) {
            std::perror(argv[1]);
            return 1;
        }
        written += 2 + length;
    }
    if (std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
