// Writes kiss_bench's recorded pass, repeated until the file holds at least MB megabytes,
// as a raw capture for the C anchor (kiss_anchor) of kiss_path_bench.sh.
//   kiss_capture FILE MB
#include "bench/kiss_pass.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kiss_capture FILE MB\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr)
        return 2;
    std::vector<uint8_t> pass = recorded_pass();
    long want = std::atol(argv[2]) * 1000000L;
    for (long done = 0; done < want; done += static_cast<long>(pass.size()))
        if (std::fwrite(pass.data(), 1, pass.size(), out) != pass.size())
            return 1;
    return std::fclose(out) == 0 ? 0 : 1;
}
