// Set-up shared by the monitor's fuzz harnesses: quiet standard streams, an ended
// standard input (a key wait ends at once), a private temporary directory and the
// example configuration. Nothing here reads the fuzz input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Points the stdout and stderr streams at /dev/null (the descriptors stay, so sanitizer
// and libFuzzer reports still show) and makes standard input /dev/null.
void fuzz_quiet();
// The directory of this process under the system's temporary directory, made on the
// first call and removed with its files at exit. Its name has no dot: as SATCFG, the
// extension of the last name would be dropped.
const std::string& fuzz_temp_dir();
// Writes size bytes to path, replacing the file.
void fuzz_write_file(const std::string& path, const uint8_t* data, size_t size);
// Loads examples/orb5mon.cfg and orb5mon.lim through SATCFG, as the monitor does at start.
void fuzz_load_example();
// The set-up of a monitor harness: quiet streams, the example loaded, archiving as given
// (/a). Returns 0, for LLVMFuzzerInitialize.
int fuzz_monitor_init(bool archiving);
