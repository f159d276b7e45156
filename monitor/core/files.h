// Whole-record appends for the files the monitor writes while it receives (archive,
// dump, report): a record reaches its file whole or not at all. Nothing here knows what
// a record holds or tells anyone of a failure: the callers do.
#pragma once

#include <cstddef>

// Writes len bytes to fd (opened with O_APPEND) in one write(). On an error or a short
// write the file is cut back to its size before the call, so no part of the record
// stays. 0 when all of it was written, -1 otherwise (errno says why).
int file_append_whole(int fd, const void* bytes, size_t len);
// Opens path for appending (created 0666 less the umask, close-on-exec); the descriptor,
// or -1.
int file_open_append(const char* path);
