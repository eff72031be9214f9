// SPDX-License-Identifier: MIT
// What the Windows host's own files share among themselves: the walker's
// UTF-8 paths in the system's UTF-16, which path the system is given for
// each, and the system's words for a failure.
#ifndef TUSKEL_WINDOWS_HOST_H
#define TUSKEL_WINDOWS_HOST_H

#include <cstddef>
#include <windows.h>

#include "shared/native.h"

namespace host {

// Every kind of access shared with others, so only a holder that denies it
// keeps us out.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Converts UTF-8 into at most `units` UTF-16 code units, the terminating
// null among them; false where text is not UTF-8 or does not fit.
bool to_utf16(const char* text, wchar_t* into, int units);

// Converts UTF-16 into at most `bytes` bytes of UTF-8, the terminating null
// among them; what has no UTF-8 form (an unpaired surrogate) becomes U+FFFD.
// False where it does not fit.
bool to_utf8(const wchar_t* text, char* into, int bytes);

// The system's words for an error, in UTF-8 and without the line end they
// come with; they stay until the next failure is described.
const char* reason(DWORD error);

// Whether a path begins with \\?\ or \\.\, which the system takes as it
// stands: such a path is neither rewritten nor made absolute.
bool verbatim(const wchar_t* path);

// Makes the calling thread's own lookups see the file system as it is: a
// 32-bit program on 64-bit Windows is otherwise shown SysWOW64 where it
// names System32. Every thread that looks files up calls it first; where
// nothing is redirected (a 64-bit program, a 32-bit system) it does nothing.
void see_files_as_they_are();

// Where standard output or standard error is a console, puts a pipe in its
// place, whose UTF-8 a thread writes to the console as the characters it
// stands for, until the program exits.
void relay_consoles();

// From here on, standard output's line ends are CR LF and any other LF it
// is given stays LF (line_ends.cpp).
void write_line_ends_alone();

// What the system is to be given for one of the walker's paths.
struct SystemPath {
    // Null where the walker's path names nothing: it is not UTF-8, it is
    // MAX_PATH code units long or longer, it is an argument that holds a
    // wildcard, or it is a listed entry whose name cannot name it.
    const wchar_t* path;
    // Absolute and final, to be used as it stands: a listed entry's, or a
    // path given as \\?\ or \\.\.
    bool resolved;
};

// The entry that the innermost listing delivered last is named through
// that listing's own directory; any other path is the walker's, as given.
// The path stays valid until the next call, or until that listing moves on.
SystemPath system_path(const char* path);

// The path of the entry that directory delivered last: its directory's
// absolute path and the entry's name as it was listed. Null where the
// listing gave no name that names that entry alone.
const wchar_t* entry_path(NativeDirectory* directory);

}  // namespace host

#endif
