/*
 * Defines the one global settings object, starting with its header's defaults.
 */
#include "monitor/core/settings.h"

monitor_settings mon;
