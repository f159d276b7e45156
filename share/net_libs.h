// The network libraries of the station's outputs, libcurl (SiDS upload) and libmosquitto
// (MQTT), loaded when an output that needs one starts: a monitor without those outputs
// neither loads them nor pays for their start-up (half of its own, here). It offers the
// few calls the outputs make, by the libraries' own types; it does not wrap them.
#pragma once

#include <curl/curl.h>
#include <mosquitto.h>

#include "base/orb_report.h"

// The libcurl calls of the SiDS uploader.
struct curl_calls {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_cleanup) easy_cleanup;
};

// The libmosquitto calls of the MQTT publisher.
struct mosquitto_calls {
    decltype(&::mosquitto_lib_init) lib_init;
    decltype(&::mosquitto_lib_cleanup) lib_cleanup;
    decltype(&::mosquitto_new) create;
    decltype(&::mosquitto_destroy) destroy;
    decltype(&::mosquitto_connect_callback_set) connect_callback_set;
    decltype(&::mosquitto_disconnect_callback_set) disconnect_callback_set;
    decltype(&::mosquitto_publish_callback_set) publish_callback_set;
    decltype(&::mosquitto_reconnect_delay_set) reconnect_delay_set;
    decltype(&::mosquitto_connect_async) connect_async;
    decltype(&::mosquitto_loop_start) loop_start;
    decltype(&::mosquitto_loop_stop) loop_stop;
    decltype(&::mosquitto_disconnect) disconnect;
    decltype(&::mosquitto_publish) publish;
    decltype(&::mosquitto_strerror) strerror;
};

// Loads libcurl (once; later calls give the same answer). Its calls, or nullptr with
// report set (the library or one of its calls was not found).
const curl_calls* net_curl(orb_report* report);
// Loads libmosquitto, as net_curl does libcurl.
const mosquitto_calls* net_mosquitto(orb_report* report);
