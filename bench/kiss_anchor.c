/* Anchor of the receive-path benchmarks: what a KISS telemetry receiver cannot do without,
   in plain C. Reads a capture in 64 KiB blocks, undoes the KISS framing by the monitor's
   rule (a FEND is never data: one after FESC ends the frame, which is dropped; FESC before
   anything but TFEND or TFESC stores neither) and counts the UI frames from QUILL5-11 to
   TLM, protocol 0xF0, whose CRC-16 ends at 0 (a table CRC).
   usage: kiss_anchor FILE [ARCHIVE]
   prints "<good> frames, <archive> archive bytes, <read> bytes" (archive: what the good
   frames make as archive records, a length word and a packet). With ARCHIVE, appends each
   good frame's record to that file with one write of its own, as the monitor's archive
   does (opened for appending, each record whole in one write). */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

static uint16_t crc_table[256];
static uint8_t frame[275];
static unsigned char block[65536];

static int frame_good(const uint8_t* f, int n) /* f: from the KISS command byte */
{
    static const uint8_t call[12] = {'T' << 1, 'L' << 1, 'M' << 1, ' ' << 1, ' ' << 1, ' ' << 1,
                                     'Q' << 1, 'U' << 1, 'I' << 1, 'L' << 1, 'L' << 1, '5' << 1};
    uint16_t crc = 0;
    int i;
    if (n < 19 || f[0] != 0 || (f[7] & 0x1E) != 0 || (f[14] & 0x1E) != 22 ||
        (f[15] & 0xEF) != 0x03 || f[16] != 0xF0)
        return 0;
    for (i = 0; i < 12; i++)
        if (f[1 + i + (i >= 6)] != call[i])
            return 0;
    for (i = 17; i < n; i++)
        crc = (uint16_t)((crc << 8) ^ crc_table[(crc >> 8) ^ f[i]]);
    return crc == 0;
}

int main(int argc, char** argv)
{
    FILE* in = argc == 2 || argc == 3 ? fopen(argv[1], "rb") : NULL;
    int out = argc == 3 ? open(argv[2], O_WRONLY | O_APPEND | O_CREAT, 0666) : -1;
    unsigned long good = 0, archive = 0, bytes = 0;
    int n = 0, escaped = 0, inside = 0;
    size_t got, k;
    unsigned i, b;
    if (in == NULL || (argc == 3 && out < 0)) {
        fprintf(stderr, "usage: kiss_anchor FILE [ARCHIVE]\n");
        return 2;
    }
    for (i = 0; i < 256; i++) {
        uint16_t r = (uint16_t)(i << 8);
        for (b = 0; b < 8; b++)
            r = (uint16_t)(r & 0x8000 ? (r << 1) ^ 0x1021 : r << 1);
        crc_table[i] = r;
    }
    while ((got = fread(block, 1, sizeof block, in)) > 0) {
        bytes += got;
        for (k = 0; k < got; k++) {
            uint8_t c = block[k];
            if (c == 0xC0) {
                if (inside && !escaped && n > 0 && frame_good(frame, n)) {
                    good++;
                    archive += (unsigned long)(n - 17);
                    /* The record: the packet's length (little-endian) and the packet
                       (after the 16 header bytes, without the two check bytes), written
                       over the last two header bytes, which are no longer needed. */
                    if (out >= 0) {
                        frame[15] = (uint8_t)((n - 19) & 0xFF);
                        frame[16] = (uint8_t)((n - 19) >> 8);
                        if (write(out, frame + 15, (size_t)(n - 17)) != n - 17) {
                            perror(argv[2]);
                            return 1;
                        }
                    }
                }
                inside = 1;
                n = escaped = 0;
            } else if (inside) {
                if (c == 0xDB) {
                    escaped = 1;
                    continue;
                }
                if (escaped) {
                    escaped = 0;
                    if (c != 0xDC && c != 0xDD)
                        continue;
                    c = c == 0xDC ? 0xC0 : 0xDB;
                }
                if (n < (int)sizeof frame)
                    frame[n++] = c;
            }
        }
    }
    fclose(in);
    if (out >= 0 && close(out) != 0) {
        perror(argv[2]);
        return 1;
    }
    printf("%lu frames, %lu archive bytes, %lu bytes\n", good, archive, bytes);
    return 0;
}
