// The snapshot dump (spool.tlm in the data directory) and the printable channel report
// (cfgspool in the current directory), both DOS text files, each appended whole in one
// write or not at all. What was written and where, or why not, goes to the message line
// (msg_post); a failure's message, with the file and the system's reason on the line
// after it, also goes to standard error, or into the cell buffer when standard error is
// the screen's terminal.
#pragma once

// Appends one snapshot of every stored sample; failures are told on standard error.
void filesave();
// Appends one listing of the analog channels and status bits; when the file cannot be
// opened, writes nothing and says so on standard error.
void write_report();
