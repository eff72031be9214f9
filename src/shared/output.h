// SPDX-License-Identifier: MIT
// What the shared policy tells the end of the run, the same on every host.
#ifndef TUSKEL_SHARED_OUTPUT_H
#define TUSKEL_SHARED_OUTPUT_H

namespace host {

// Notes that part of the report is missing, already said on standard
// error: the run then ends with status 1.
void mark_incomplete();

// Says on standard error that the bytes a probe asked for could not be read
// from a file that has them to give, in the system's words (reason), and
// notes the report incomplete: the file was opened, but not checked.
void read_failed(const char* path, const char* reason);

}  // namespace host

#endif
