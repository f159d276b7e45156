// The run's messages: a queue for the message line and a list kept for the statistics
// page, both fixed rings of fixed texts.
#include "monitor/core/messages.h"

#include <cstring>

namespace {

struct msg_text {
    char text[MSG_TEXT_SIZE];
};

struct msg_state {
    msg_text queue[MSG_QUEUE];
    int queue_first = 0;  // the message shown, or the next to show
    int queue_count = 0;
    int64_t shown_since = -1;  // when the first of the queue was first shown; -1 not yet

    msg_text kept[MSG_KEPT];
    int kept_first = 0;
    int kept_count = 0;
};
msg_state msgs;

void copy_text(msg_text& m, const char* text)
{
    size_t n = std::strcspn(text, "\r\n");
    if (n > MSG_TEXT_SIZE - 1)
        n = MSG_TEXT_SIZE - 1;
    std::memcpy(m.text, text, n);
    m.text[n] = '\0';
}

void drop_first()
{
    msgs.queue_first = (msgs.queue_first + 1) % MSG_QUEUE;
    msgs.queue_count--;
    msgs.shown_since = -1;
}

}  // namespace

void msg_post(const char* text, int how)
{
    if (how & MSG_KEEP) {
        if (msgs.kept_count == MSG_KEPT) {
            msgs.kept_first = (msgs.kept_first + 1) % MSG_KEPT;
            msgs.kept_count--;
        }
        copy_text(msgs.kept[(msgs.kept_first + msgs.kept_count) % MSG_KEPT], text);
        msgs.kept_count++;
    }
    if (how & MSG_NOW) {
        // The one shown gives way; those waiting behind it keep their turn.
        if (msgs.queue_count > 0 && msgs.shown_since >= 0)
            drop_first();
        if (msgs.queue_count == MSG_QUEUE)
            msgs.queue_count--;  // the newest waiting one goes
        msgs.queue_first = (msgs.queue_first + MSG_QUEUE - 1) % MSG_QUEUE;
        msgs.queue_count++;
        copy_text(msgs.queue[msgs.queue_first], text);
        msgs.shown_since = -1;
        return;
    }
    if (msgs.queue_count == MSG_QUEUE)
        drop_first();  // the oldest goes, also when it is the one shown
    copy_text(msgs.queue[(msgs.queue_first + msgs.queue_count) % MSG_QUEUE], text);
    msgs.queue_count++;
}

bool msg_line_busy()
{
    return msgs.queue_count > 0;
}

const char* msg_line_text(int64_t now_ms)
{
    while (msgs.queue_count > 0) {
        if (msgs.shown_since < 0)
            msgs.shown_since = now_ms;
        if (now_ms - msgs.shown_since < MSG_SHOW_MS)
            return msgs.queue[msgs.queue_first].text;
        drop_first();
    }
    return nullptr;
}

int msg_line_wait_ms(int64_t now_ms)
{
    if (msgs.queue_count == 0)
        return -1;
    if (msgs.shown_since < 0)
        return 1;
    const int64_t left = MSG_SHOW_MS - (now_ms - msgs.shown_since);
    return left < 1 ? 1 : static_cast<int>(left);
}

int msg_kept_count()
{
    return msgs.kept_count;
}

const char* msg_kept(int i)
{
    if (i < 0 || i >= msgs.kept_count)
        return "";
    return msgs.kept[(msgs.kept_first + i) % MSG_KEPT].text;
}

void msg_fit(const char* text, int width, char* out)
{
    const int len = static_cast<int>(std::strlen(text));
    if (len <= width || width < 6) {
        const int n = len < width ? len : width;
        std::memcpy(out, text, static_cast<size_t>(n));
        out[n] = '\0';
        return;
    }
    const int head = (width - 3) / 3;
    const int tail = width - 3 - head;
    std::memcpy(out, text, static_cast<size_t>(head));
    std::memcpy(out + head, "...", 3);
    std::memcpy(out + head + 3, text + len - tail, static_cast<size_t>(tail));
    out[width] = '\0';
}

void msg_reset()
{
    msgs.queue_first = msgs.queue_count = 0;
    msgs.shown_since = -1;
    msgs.kept_first = msgs.kept_count = 0;
}
