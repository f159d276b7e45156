// One libcurl handle per poster, its options set once; an answer sorted by its status.
#include "share/net_post.h"

#include <algorithm>
#include <mutex>

namespace {

// Without a write function libcurl prints the answer's body to stdout. Returning the full byte
// count matters: a smaller one makes libcurl fail the transfer.
size_t discard(char*, size_t size, size_t n, void*)
{
    return size * n;
}

// Runs inside easy_perform, on the posting thread, so a slow during holds up the transfer.
// Returning 1 makes libcurl abort, which net_post gives as NET_POST_RETRY.
int while_posting(void* ctx, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const net_poster& p = *static_cast<const net_poster*>(ctx);
    if (p.during != nullptr)
        p.during();
    return p.stop != nullptr && p.stop->load() ? 1 : 0;
}

}  // namespace

int net_post_init(orb_report* report)
{
    const curl_calls* curl = net_curl(report);
    if (curl == nullptr)
        return -1;
    static std::once_flag curl_ready;
    std::call_once(curl_ready, [curl] { curl->global_init(CURL_GLOBAL_DEFAULT); });
    return 0;
}

int net_poster_open(net_poster& p, const std::string& url, const std::string& content_type,
                    const std::atomic<bool>* stop, orb_report* report)
{
    if (net_post_init(report) != 0)
        return -1;
    p.curl = net_curl(report);
    p.handle = p.curl->easy_init();
    if (p.handle == nullptr)
        return orb_fail(report, -1, "cannot make a libcurl handle");
    p.stop = stop;
    p.agent = std::string("orb5mon/") + ORB_VERSION;
    p.curl->easy_setopt(p.handle, CURLOPT_URL, url.c_str());
    p.curl->easy_setopt(p.handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its time-outs, which is unsuitable with several
    // threads.
    p.curl->easy_setopt(p.handle, CURLOPT_NOSIGNAL, 1L);
    p.curl->easy_setopt(p.handle, CURLOPT_CONNECTTIMEOUT, 10L);
    // Limits the whole post, connecting included.
    p.curl->easy_setopt(p.handle, CURLOPT_TIMEOUT, 30L);
    p.curl->easy_setopt(p.handle, CURLOPT_USERAGENT, p.agent.c_str());
    p.curl->easy_setopt(p.handle, CURLOPT_WRITEFUNCTION, discard);
    // Progress calls are off by default; without this while_posting would not run and stop would
    // go unnoticed during a post.
    p.curl->easy_setopt(p.handle, CURLOPT_NOPROGRESS, 0L);
    p.curl->easy_setopt(p.handle, CURLOPT_XFERINFOFUNCTION, while_posting);
    // libcurl keeps this address and that of error_buffer, so p must not move while its handle is
    // open.
    p.curl->easy_setopt(p.handle, CURLOPT_XFERINFODATA, &p);
    p.curl->easy_setopt(p.handle, CURLOPT_ERRORBUFFER, p.error_buffer);
    if (!content_type.empty()) {
        // The text is copied but the list is not: it must outlive the handle's use of it.
        p.headers = p.curl->slist_append(nullptr, ("Content-Type: " + content_type).c_str());
        p.curl->easy_setopt(p.handle, CURLOPT_HTTPHEADER, p.headers);
    }
    return 0;
}

net_post_result net_post(net_poster& p, const std::string& body, long& status)
{
    // libcurl does not copy the body, which must stay unchanged until easy_perform returns. The
    // explicit size lets it hold zero bytes.
    p.curl->easy_setopt(p.handle, CURLOPT_POSTFIELDS, body.data());
    p.curl->easy_setopt(p.handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    status = 0;
    p.error_buffer[0] = '\0';
    if (CURLcode rc = p.curl->easy_perform(p.handle); rc != CURLE_OK) {
        p.error = p.error_buffer[0] != '\0' ? p.error_buffer : "no answer (libcurl error " + std::to_string(rc) + ")";
        return NET_POST_RETRY;
    }
    p.error.clear();
    p.curl->easy_getinfo(p.handle, CURLINFO_RESPONSE_CODE, &status);
    // So 204 is done, 503 and 429 are retried, 301 and 404 are refused.
    if (status >= 200 && status < 300)
        return NET_POST_DONE;
    if (status >= 500 || status == 429)
        return NET_POST_RETRY;
    // Any other answer (other 4xx, and a redirect, which is not followed) says the body
    // will never be taken: it is dropped rather than retried for ever.
    return NET_POST_REFUSED;
}

void net_poster_close(net_poster& p)
{
    if (p.curl == nullptr)
        return;
    // The handle goes first because it still refers to the headers.
    if (p.handle != nullptr)
        p.curl->easy_cleanup(p.handle);
    if (p.headers != nullptr)
        p.curl->slist_free_all(p.headers);
    p.handle = nullptr;
    p.headers = nullptr;
}

int net_backoff_next(net_backoff& b)
{
    int wait = b.seconds;
    // The waits run 1, 2, 4 and so on to 256, then 300 (512 capped).
    b.seconds = std::min(b.seconds * 2, NET_BACKOFF_MAX);
    return wait;
}

void net_backoff_reset(net_backoff& b)
{
    b.seconds = NET_BACKOFF_FIRST;
}

net_post_step net_post_after(net_post_result r, net_backoff& b, const std::atomic<bool>& stop,
                             bool (*pause)(int seconds))
{
    // Tested before r, so a post aborted by stop starts no pause.
    if (stop.load())
        return NET_STEP_STOP;
    if (r == NET_POST_RETRY)
        return pause(net_backoff_next(b)) ? NET_STEP_AGAIN : NET_STEP_STOP;
    // A refusal resets the wait too, since the server did answer.
    net_backoff_reset(b);
    return NET_STEP_DONE;
}
