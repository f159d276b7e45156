// The run's messages: a queue for the message line and a list kept for the statistics
// page, both fixed rings of fixed texts.
#include "monitor/core/messages.h"

#include <cstring>

namespace {

struct msg_text {
    char text[MSG_TEXT_SIZE];
};

msg_text queue[MSG_QUEUE];
int queue_first = 0;      // the message shown, or the next to show
int queue_count = 0;
int64_t shown_since = -1;  // when the first of the queue was first shown; -1 not yet

msg_text kept[MSG_KEPT];
int kept_first = 0;
int kept_count = 0;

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
    queue_first = (queue_first + 1) % MSG_QUEUE;
    queue_count--;
    shown_since = -1;
}

}  // namespace

void msg_post(const char* text, int how)
{
    if (how & MSG_KEEP) {
        if (kept_count == MSG_KEPT) {
            kept_first = (kept_first + 1) % MSG_KEPT;
            kept_count--;
        }
        copy_text(kept[(kept_first + kept_count) % MSG_KEPT], text);
        kept_count++;
    }
    if (how & MSG_NOW) {
        // The one shown gives way; those waiting behind it keep their turn.
        if (queue_count > 0 && shown_since >= 0)
            drop_first();
        if (queue_count == MSG_QUEUE)
            queue_count--;  // the newest waiting one goes
        queue_first = (queue_first + MSG_QUEUE - 1) % MSG_QUEUE;
        queue_count++;
        copy_text(queue[queue_first], text);
        shown_since = -1;
        return;
    }
    if (queue_count == MSG_QUEUE)
        drop_first();  // the oldest goes, also when it is the one shown
    copy_text(queue[(queue_first + queue_count) % MSG_QUEUE], text);
    queue_count++;
}

bool msg_line_busy()
{
    return queue_count > 0;
}

const char* msg_line_text(int64_t now_ms)
{
    while (queue_count > 0) {
        if (shown_since < 0)
            shown_since = now_ms;
        if (now_ms - shown_since < MSG_SHOW_MS)
            return queue[queue_first].text;
        drop_first();
    }
    return nullptr;
}

int msg_line_wait_ms(int64_t now_ms)
{
    if (queue_count == 0)
        return -1;
    if (shown_since < 0)
        return 1;
    const int64_t left = MSG_SHOW_MS - (now_ms - shown_since);
    return left < 1 ? 1 : static_cast<int>(left);
}

int msg_kept_count()
{
    return kept_count;
}

const char* msg_kept(int i)
{
    if (i < 0 || i >= kept_count)
        return "";
    return kept[(kept_first + i) % MSG_KEPT].text;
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
    queue_first = queue_count = 0;
    shown_since = -1;
    kept_first = kept_count = 0;
}
