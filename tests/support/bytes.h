// Test support for byte streams as the receive paths get them: several pieces joined
// into one.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

// The parts one after another.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts);
