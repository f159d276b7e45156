// The raw playback kind of port (baud 0): bytes are read from a file instead of the
// line and bytes sent are appended to another file. The real device is opened beside
// the files as usual: breaks and modem lines go to it, and so does a direction whose
// file could not be opened. The ring stays fed by the device's receive thread.
#include "serial/port_internal.h"

#include <cstdio>
#include <cstdlib>

namespace {

int raw_open(com_port& p, const std::string& name, std::string& error)
{
    // A replay that reads its file opens no device: no lock, nothing sent to the line.
    if (com_drv.raw_without_device && com_drv.comin) {
        p.device = &com_no_kind;
        return 0;
    }
    return p.device->open(p, name, error);
}

void raw_setup(com_port& p, int32_t baud, uint8_t init_byte) { p.device->setup(p, baud, init_byte); }

int raw_reopen(com_port& p) { return p.device->reopen(p); }

// The device goes; the files stay, so the port still reads and sends through them.
void raw_close(com_port& p) { p.device->close(p); }

// The mode is not looked at (a peek takes the byte as well) and the ring is not touched
// while comin is open; its end is for ever.
int16_t raw_take(com_port& p, int mode)
{
    if (!com_drv.comin)
        return com_ring_take(p, mode);
    if (com_drv.comin_ended)
        return COM_NONE;
    int c = std::fgetc(com_drv.comin);
    if (c == EOF) {
        com_drv.comin_ended = true;
        return COM_NONE;
    }
    return static_cast<int16_t>(c);
}

}  // namespace

size_t com_raw_read(com_port& p, std::span<uint8_t> bytes)
{
    if (!com_drv.comin)
        return com_ring_read(p, bytes);
    if (com_drv.comin_ended || bytes.empty())
        return 0;
    const size_t n = std::fread(bytes.data(), 1, bytes.size(), com_drv.comin);
    if (n < bytes.size() && (std::feof(com_drv.comin) || std::ferror(com_drv.comin)))
        com_drv.comin_ended = true;
    return n;
}

namespace {

// Written errors are not looked at; flushed at once, so that a Ctrl-C end loses nothing
// already sent.
void raw_send(com_port& p, uint8_t byte)
{
    if (!com_drv.comout) {
        p.device->send(p, byte);
        return;
    }
    std::fputc(byte, com_drv.comout);
    std::fflush(com_drv.comout);
}

int raw_break(com_port& p, int on) { return p.device->set_break(p, on); }

void raw_dtr_rts(com_port& p, int on) { p.device->set_dtr_rts(p, on); }

}  // namespace

const com_port_kind com_raw_kind = {
    "raw", raw_open, raw_setup, raw_close, raw_reopen, raw_take, raw_send, raw_break, raw_dtr_rts,
};

void com_raw_open_files()
{
    if (!com_drv.comin) {
        const char* name = std::getenv("COMIN");
        com_drv.comin = std::fopen(name ? com_env_path(name).c_str() : "comin", "rb");
        com_drv.comin_ended = false;
    }
    if (!com_drv.comout)
        com_drv.comout = std::fopen("comout", "ab");
}

bool com_raw_files_open() { return com_drv.comin || com_drv.comout; }

bool com_raw_input_ended() { return com_drv.comin && com_drv.comin_ended; }

void com_raw_without_device(int on) { com_drv.raw_without_device = on != 0; }
