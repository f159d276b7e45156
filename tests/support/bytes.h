// Test support for byte streams as the receive paths get them: several pieces joined
// into one, and a vector fed to the KISS de-framer a byte at a time. Nothing here
// de-frames or checks; the tests call the monitor for that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

// The parts one after another.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts);

// A byte source for kiss_deframe: the bytes of data, then for ever "C0 EE", so that from
// any state of the de-framer the end marker frame {EE} comes within a few bytes. pos is
// how many bytes of data were fed.
struct vec_source {
    const std::vector<uint8_t>* data;
    size_t pos = 0;
    size_t extra = 0;
};

// The next byte of the vec_source at ctx; advances it.
uint8_t vec_next(void* ctx);
