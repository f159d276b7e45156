/*
 * Defines, once for the whole program, the tables and settings declared extern.
 */
#include "monitor/core/settings.h"
#include "monitor/core/tables.h"

tlm_channel tlm_chan[MAX_NCHANS];
status_bit status_bits[MAX_SBITS];
monitor_settings mon;
