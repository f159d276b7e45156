// Test support for the serial ports: a pseudo-terminal that a port's environment name
// stands for, and a bounded wait for what a port's receive thread makes true.
#pragma once

#include <functional>

// Opens a pseudo-terminal and names its slave in COM1; the master stays open in this
// process and is returned. A child that cannot have one ends with status 97.
int pty_for_com1();
// Whether done() became true within two seconds (looked at every millisecond).
bool eventually(const std::function<bool()>& done);
