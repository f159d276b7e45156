// Loading libcurl, libmosquitto, libsystemd and libmicrohttpd by their sonames when first
// asked for, with dlopen. The sonames have stood for many years (libcurl.so.4,
// libmosquitto.so.1, libsystemd.so.0, libmicrohttpd.so.12, libgnutls.so.30); the headers the outputs are built against give the calls' types.
#include "share/net_libs.h"

#include <dlfcn.h>

#include <mutex>

namespace {

// Looks up name in lib into fn; false with why set when it is not there.
template <typename F>
bool take(void* lib, const char* name, F& fn, orb_report& why)
{
    // The cast takes fn's type on trust: dlsym returns a bare address, so nothing checks that name
    // and fn belong together. A new call needs its field in the header and a line here that pairs
    // it with the right name.
    fn = reinterpret_cast<F>(dlsym(lib, name));
    if (fn == nullptr)
        orb_fail(&why, -1, "no %s in the library", name);
    return fn != nullptr;
}

// Opens soname for good (a loaded library is never let go: its threads may run until
// the end). nullptr with why set.
void* open_library(const char* soname, orb_report& why)
{
    // RTLD_NOW resolves the library's undefined functions here, so one that is missing fails the
    // load instead of a later call. RTLD_LOCAL keeps its symbols out of the lookups of libraries
    // loaded afterwards, so its calls are reached through the pointers that take fills.
    void* lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        // dlerror clears its message as it returns it, so it is asked once and the answer kept in
        // e.
        if (const char* e = dlerror(); e != nullptr)
            orb_fail(&why, -1, "%s", e);
        else
            orb_fail(&why, -1, "cannot load %s", soname);
    }
    return lib;
}

// A library's calls as loaded, or why they are not.
template <class Calls>
struct loaded {
    // All pointers start null. After a failed load some may be filled and the rest null, so the
    // table is only fit for use when ok is true.
    Calls calls{};
    bool ok = false;
    orb_report why;
};

void load_curl(loaded<curl_calls>& l)
{
    void* lib = open_library("libcurl.so.4", l.why);
    curl_calls& c = l.calls;
    // The chain stops at the first failure, which leaves why describing that one. Without
    // curl_easy_perform, for example, the three pointers before it are set, the later ones stay
    // null, ok is false and why names curl_easy_perform. When lib is null, why already holds
    // open_library's reason.
    l.ok = lib != nullptr && take(lib, "curl_global_init", c.global_init, l.why) &&
           take(lib, "curl_easy_init", c.easy_init, l.why) &&
           take(lib, "curl_easy_setopt", c.easy_setopt, l.why) &&
           take(lib, "curl_easy_perform", c.easy_perform, l.why) &&
           take(lib, "curl_easy_getinfo", c.easy_getinfo, l.why) &&
           take(lib, "curl_easy_cleanup", c.easy_cleanup, l.why) &&
           take(lib, "curl_slist_append", c.slist_append, l.why) &&
           take(lib, "curl_slist_free_all", c.slist_free_all, l.why);
}

// The list is all or nothing: a library that lacks only mosquitto_ssl_get, the last name, gives no
// calls even to a client that would not use it.
void load_mosquitto(loaded<mosquitto_calls>& l)
{
    void* lib = open_library("libmosquitto.so.1", l.why);
    mosquitto_calls& m = l.calls;
    // Fields are named after the functions without their prefix, except mosquitto_new, which
    // becomes create because new is a C++ keyword.
    l.ok = lib != nullptr && take(lib, "mosquitto_lib_init", m.lib_init, l.why) &&
           take(lib, "mosquitto_lib_cleanup", m.lib_cleanup, l.why) &&
           take(lib, "mosquitto_new", m.create, l.why) &&
           take(lib, "mosquitto_destroy", m.destroy, l.why) &&
           take(lib, "mosquitto_connect_callback_set", m.connect_callback_set, l.why) &&
           take(lib, "mosquitto_disconnect_callback_set", m.disconnect_callback_set, l.why) &&
           take(lib, "mosquitto_publish_callback_set", m.publish_callback_set, l.why) &&
           take(lib, "mosquitto_reconnect_delay_set", m.reconnect_delay_set, l.why) &&
           take(lib, "mosquitto_connect_async", m.connect_async, l.why) &&
           take(lib, "mosquitto_loop_start", m.loop_start, l.why) &&
           take(lib, "mosquitto_loop_stop", m.loop_stop, l.why) &&
           take(lib, "mosquitto_disconnect", m.disconnect, l.why) &&
           take(lib, "mosquitto_publish", m.publish, l.why) &&
           take(lib, "mosquitto_strerror", m.strerror, l.why) &&
           take(lib, "mosquitto_username_pw_set", m.username_pw_set, l.why) &&
           take(lib, "mosquitto_tls_set", m.tls_set, l.why) &&
           take(lib, "mosquitto_connack_string", m.connack_string, l.why) &&
           take(lib, "mosquitto_message_callback_set", m.message_callback_set, l.why) &&
           take(lib, "mosquitto_subscribe", m.subscribe, l.why) &&
           take(lib, "mosquitto_connect", m.connect, l.why) &&
           take(lib, "mosquitto_reconnect", m.reconnect, l.why) &&
           take(lib, "mosquitto_socket", m.socket, l.why) &&
           take(lib, "mosquitto_want_write", m.want_write, l.why) &&
           take(lib, "mosquitto_threaded_set", m.threaded_set, l.why) &&
           take(lib, "mosquitto_loop_read", m.loop_read, l.why) &&
           take(lib, "mosquitto_loop_write", m.loop_write, l.why) &&
           take(lib, "mosquitto_loop_misc", m.loop_misc, l.why) &&
           take(lib, "mosquitto_log_callback_set", m.log_callback_set, l.why) &&
           take(lib, "mosquitto_ssl_get", m.ssl_get, l.why);
}

void load_systemd(loaded<systemd_calls>& l)
{
    void* lib = open_library("libsystemd.so.0", l.why);
    systemd_calls& c = l.calls;
    l.ok = lib != nullptr && take(lib, "sd_watchdog_enabled", c.watchdog_enabled, l.why);
}

// Fills one table from two libraries, so ok is decided in two stages and ends true only when both
// gave all their calls.
void load_microhttpd(loaded<microhttpd_calls>& l)
{
    void* lib = open_library("libmicrohttpd.so.12", l.why);
    microhttpd_calls& m = l.calls;
    l.ok = lib != nullptr && take(lib, "MHD_start_daemon", m.start_daemon, l.why) &&
           take(lib, "MHD_stop_daemon", m.stop_daemon, l.why) &&
           take(lib, "MHD_queue_response", m.queue_response, l.why) &&
           take(lib, "MHD_create_response_from_buffer", m.create_response_from_buffer, l.why) &&
           take(lib, "MHD_create_response_from_callback", m.create_response_from_callback, l.why) &&
           take(lib, "MHD_destroy_response", m.destroy_response, l.why) &&
           take(lib, "MHD_add_response_header", m.add_response_header, l.why) &&
           take(lib, "MHD_set_response_options", m.set_response_options, l.why) &&
           take(lib, "MHD_lookup_connection_value", m.lookup_connection_value, l.why) &&
           take(lib, "MHD_get_connection_values", m.get_connection_values, l.why) &&
           take(lib, "MHD_get_connection_values_n", m.get_connection_values_n, l.why) &&
           take(lib, "MHD_suspend_connection", m.suspend_connection, l.why) &&
           take(lib, "MHD_resume_connection", m.resume_connection, l.why) &&
           take(lib, "MHD_basic_auth_get_username_password", m.basic_auth_get_username_password, l.why) &&
           take(lib, "MHD_queue_basic_auth_fail_response", m.queue_basic_auth_fail_response, l.why) &&
           take(lib, "MHD_free", m.free, l.why) &&
           take(lib, "MHD_is_feature_supported", m.is_feature_supported, l.why);
    // Leaving here keeps the first library's reason in why and does not load GnuTLS for a table
    // that cannot be used.
    if (!l.ok)
        return;
    // GnuTLS gets a handle of its own, so finding its function does not depend on how
    // libmicrohttpd was linked. If that soname is already in the process, dlopen returns the copy
    // in use.
    void* tls = open_library("libgnutls.so.30", l.why);
    l.ok = tls != nullptr && take(tls, "gnutls_hmac_fast", m.hmac_fast, l.why);
}

// The calls Load gives, loaded once for each library; nullptr with why set.
template <class Calls, void (*Load)(loaded<Calls>&)>
const Calls* load_once(orb_report* report)
{
    // Each pair of Calls and Load makes its own instance of this function, with its own l and
    // once, so one library's failure does not touch another's. Being static, l outlives the call
    // and the pointer returned into it stays good.
    static loaded<Calls> l;
    static std::once_flag once;
    // Threads that arrive during the first load wait here until it ends. Nothing writes l
    // afterwards, so it is read without a lock. A failure is kept like a success: a library
    // installed later is not seen until the program restarts.
    std::call_once(once, [] { Load(l); });
    // Later callers get the stored reason too, not just the one that ran the load. A null report
    // is allowed, and a success leaves report as it was.
    if (!l.ok && report != nullptr)
        *report = l.why;
    return l.ok ? &l.calls : nullptr;
}

}  // namespace

const curl_calls* net_curl(orb_report* report)
{
    return load_once<curl_calls, load_curl>(report);
}

const mosquitto_calls* net_mosquitto(orb_report* report)
{
    return load_once<mosquitto_calls, load_mosquitto>(report);
}

const systemd_calls* net_systemd(orb_report* report)
{
    return load_once<systemd_calls, load_systemd>(report);
}

// Gives nullptr also when libmicrohttpd loaded well but GnuTLS or its hash did not.
const microhttpd_calls* net_microhttpd(orb_report* report)
{
    return load_once<microhttpd_calls, load_microhttpd>(report);
}
