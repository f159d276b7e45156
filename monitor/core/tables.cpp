#include "monitor/core/settings.h"
#include "monitor/core/tables.h"

tlm_channel tlm_chan[MAX_NCHANS];
status_bit status_bits[MAX_SBITS];
eng_channel eng_chan[MAX_ENG];
monitor_settings mon;
