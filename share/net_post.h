// HTTP posts of the station's outputs (SiDS frames, alerts) through libcurl: one handle
// set up for a URL, what an answer means (delivered, worth retrying, refused), and the
// doubling wait between retries. Posts one body at a time; it keeps no queue.
#pragma once

#include <atomic>
#include <string>

#include "base/orb_report.h"

#include "share/net_libs.h"

constexpr int NET_BACKOFF_FIRST = 1;  // seconds before the first retry
constexpr int NET_BACKOFF_MAX = 300;  // the longest wait between retries

enum net_post_result {
    NET_POST_DONE,     // a 2xx answer
    NET_POST_RETRY,    // no answer (connection, time-out), 5xx or 429: worth trying again
    NET_POST_REFUSED,  // any other answer: the body will never be taken
};

struct net_poster {
    const curl_calls* curl = nullptr;
    CURL* handle = nullptr;
    curl_slist* headers = nullptr;
    std::string agent;
    const std::atomic<bool>* stop = nullptr;  // a post under way is given up once set
    // Called about once a second and more often while a post is under way (the caller's
    // own work meanwhile), when set.
    void (*during)() = nullptr;
    char error_buffer[CURL_ERROR_SIZE] = "";
    std::string error;  // why the last post got no answer (libcurl's words); "" after an answer
};

// Loads libcurl and runs its global set-up, once for the program (later calls give the
// same answer). Called on the main thread before any thread posts. 0, or -1 with report set.
int net_post_init(orb_report* report);
// Loads libcurl (net_post_init) and sets p up to post to url (content_type empty: the form type that
// libcurl gives), giving up a post under way once *stop is set. 0, or -1 with report set.
int net_poster_open(net_poster& p, const std::string& url, const std::string& content_type,
                    const std::atomic<bool>* stop, orb_report* report);
// Posts body; status is the HTTP answer (0 when none came).
net_post_result net_post(net_poster& p, const std::string& body, long& status);
// Lets p's handle go.
void net_poster_close(net_poster& p);

// The wait before the next retry of a run of failures: NET_BACKOFF_FIRST, doubled after
// each retry up to NET_BACKOFF_MAX; back to the first after a post that got its answer.
struct net_backoff {
    int seconds = NET_BACKOFF_FIRST;
};

// The wait to sleep now (seconds); the next one doubles.
int net_backoff_next(net_backoff& b);
void net_backoff_reset(net_backoff& b);

// What a poster's loop does after a post that gave r.
enum net_post_step {
    NET_STEP_DONE,   // the post has its answer (taken or refused): the body goes
    NET_STEP_AGAIN,  // no answer worth keeping: the pause is over, post the same body again
    NET_STEP_STOP,   // told to stop, during the post or the pause
};

// After a post: a retry sleeps the backoff's next wait through pause (which returns
// false when told to stop); an answer sets the backoff back to its first wait.
net_post_step net_post_after(net_post_result r, net_backoff& b, const std::atomic<bool>& stop,
                             bool (*pause)(int seconds));
