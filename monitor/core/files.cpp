// Whole-record appends: one write() per record, a partial record cut off again.
#include "monitor/core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int file_open_append(const char* path)
{
    return open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

int file_append_whole(int fd, const void* bytes, size_t len)
{
    ssize_t n;
    do
        n = write(fd, bytes, len);
    while (n < 0 && errno == EINTR);
    if (n >= 0 && static_cast<size_t>(n) == len)
        return 0;
    const int saved = n < 0 ? errno : ENOSPC;
    // Only a regular file can be cut back; nothing else keeps a partial record anyway.
    // The file is open for appending and this writer alone appends to it, so the part
    // written is the last n bytes: the size is looked at only after a short write, not
    // before every record.
    struct stat st {};
    if (n > 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= n) {
        int r;
        do
            r = ftruncate(fd, st.st_size - n);
        while (r < 0 && errno == EINTR);
    }
    errno = saved;
    return -1;
}
