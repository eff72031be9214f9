// SPDX-License-Identifier: MIT
// What the shared policy tells the end of the run, the same on every host.
#ifndef TUSKEL_SHARED_OUTPUT_H
#define TUSKEL_SHARED_OUTPUT_H

namespace host {

// Notes that part of the report is missing, already said on standard
// error: the run then ends with status 1.
void mark_incomplete();

}  // namespace host

#endif
