// The libraries of the station's outputs, libcurl (SiDS upload, alert posts),
// libmosquitto (MQTT), libsystemd (the service manager's notifications) and
// libmicrohttpd with GnuTLS's keyed hash (the web view), loaded when
// an output that needs one starts: a monitor without those outputs neither loads them nor
// pays for their start-up (half of its own, here). It offers the few calls the outputs
// make, by the libraries' own types; it does not wrap them.
#pragma once

#include <curl/curl.h>
#include <gnutls/crypto.h>
#include <microhttpd.h>
#include <mosquitto.h>
#include <systemd/sd-daemon.h>

#include "base/orb_report.h"

// The libcurl calls of the SiDS uploader.
struct curl_calls {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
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
    decltype(&::mosquitto_username_pw_set) username_pw_set;
    decltype(&::mosquitto_tls_set) tls_set;
    decltype(&::mosquitto_connack_string) connack_string;
    // The calls of a client that runs its own loop (orbhub).
    decltype(&::mosquitto_message_callback_set) message_callback_set;
    decltype(&::mosquitto_subscribe) subscribe;
    decltype(&::mosquitto_connect) connect;
    decltype(&::mosquitto_reconnect) reconnect;
    decltype(&::mosquitto_socket) socket;
    decltype(&::mosquitto_want_write) want_write;
    decltype(&::mosquitto_threaded_set) threaded_set;
    decltype(&::mosquitto_loop_read) loop_read;
    decltype(&::mosquitto_loop_write) loop_write;
    decltype(&::mosquitto_loop_misc) loop_misc;
    decltype(&::mosquitto_log_callback_set) log_callback_set;
    decltype(&::mosquitto_ssl_get) ssl_get;
};

// The libsystemd call of the service notifier: whether the manager watches this process,
// and how often. (Its sd_notify waits while the manager's queue is full; the notifier
// sends through a socket of its own that never waits.)
struct systemd_calls {
    decltype(&::sd_watchdog_enabled) watchdog_enabled;
};

// The libmicrohttpd calls of the web view, and GnuTLS's keyed hash (libmicrohttpd's TLS
// library, loaded with it) for the web view's cache of checked passwords.
struct microhttpd_calls {
    decltype(&::MHD_start_daemon) start_daemon;
    decltype(&::MHD_stop_daemon) stop_daemon;
    decltype(&::MHD_queue_response) queue_response;
    decltype(&::MHD_create_response_from_buffer) create_response_from_buffer;
    decltype(&::MHD_create_response_from_callback) create_response_from_callback;
    decltype(&::MHD_destroy_response) destroy_response;
    decltype(&::MHD_add_response_header) add_response_header;
    decltype(&::MHD_set_response_options) set_response_options;
    decltype(&::MHD_lookup_connection_value) lookup_connection_value;
    decltype(&::MHD_get_connection_values) get_connection_values;
    decltype(&::MHD_get_connection_values_n) get_connection_values_n;
    decltype(&::MHD_suspend_connection) suspend_connection;
    decltype(&::MHD_resume_connection) resume_connection;
    decltype(&::MHD_basic_auth_get_username_password) basic_auth_get_username_password;
    decltype(&::MHD_queue_basic_auth_fail_response) queue_basic_auth_fail_response;
    decltype(&::MHD_free) free;
    decltype(&::MHD_is_feature_supported) is_feature_supported;
    decltype(&::gnutls_hmac_fast) hmac_fast;
};

// Loads libcurl (once; later calls give the same answer). Its calls, or nullptr with
// report set (the library or one of its calls was not found).
const curl_calls* net_curl(orb_report* report);
// Loads libmosquitto, as net_curl does libcurl.
const mosquitto_calls* net_mosquitto(orb_report* report);
// Loads libsystemd, as net_curl does libcurl.
const systemd_calls* net_systemd(orb_report* report);
// Loads libmicrohttpd and GnuTLS, as net_curl does libcurl.
const microhttpd_calls* net_microhttpd(orb_report* report);
