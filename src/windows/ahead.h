// SPDX-License-Identifier: MIT
// The walk ahead on Windows: the status query, open and read the walk will
// make for an entry of a directory it is in, made first by a worker with
// the same arguments and in the same order, so that when the walk makes
// them they are answered from what was found.
//
// The entries are read ahead from the directories' own searches, on the
// walking thread and in the walk's order, into slots; the walk then takes
// them from the slots in that order, so the listing it sees is the one it
// would have read itself. What goes ahead is bounded by the slots in the
// pool, and what is in flight by the pace (shared/pace.h). Only files on a
// disk are read ahead and closed there; a pipe, a console or another
// device is opened ahead, as the walk would open it, and read by the walk
// when it gets there, as it reads them: without waiting.
#ifndef TUSKEL_WINDOWS_AHEAD_H
#define TUSKEL_WINDOWS_AHEAD_H

#include <cstddef>
#include <cstdint>
#include <windows.h>

#include "shared/native.h"

namespace host {

struct Slot;
struct Search;

// At start: the pace from the jobs setting, and the workers ended at exit.
void ready_walk_ahead();

// From the directory reading (directory.cpp): the next entry the
// directory's search finds, into *found; false at its end, or when it
// fails, with *error set (ERROR_NO_MORE_FILES at the end).
bool find_next(NativeDirectory* directory, WIN32_FIND_DATAW* found, DWORD* error);

// From the directory reading: whether a directory of this volume and file
// index is open for the walk now.
bool identity_open(const Identity& identity);

// How a directory's opening is to go on: both its identity and its search
// made now, or made ahead, or its identity not had ahead.
enum class Searched { now, ahead, unidentified };

// For the directory reading: whether the opening of the directory at
// `path` (its absolute path, ending in a separator) was made ahead; where
// it was, *identity, *search and *first are what it found, and *error the
// search's error where it found nothing; *first_read says whether entries
// were read ahead from the search, *first among them, which the listing
// then delivers first (listing_opened).
Searched searched_ahead(const wchar_t* path, Identity* identity, Search** search,
    WIN32_FIND_DATAW* first, bool* first_read, DWORD* error);

// For the directory reading: a directory opened for the walk, given the
// walker's path for it (valid until it is closed) and its absolute path in
// the system's form, whose first `prefix` code units (up to and with the
// separator) stay as they are while it is open.
void listing_opened(
    NativeDirectory* directory, const char* path, const wchar_t* absolute, std::size_t prefix);

// For the directory reading: the directory is being closed; what went
// ahead in it is let go of.
void listing_closing(NativeDirectory* directory);

// For the directory reading: the next entry to deliver, taken from those
// read ahead, or found now; as find_next.
bool next_found(NativeDirectory* directory, WIN32_FIND_DATAW* found, DWORD* error);

// For the status query of `name` (the system's path): true, with
// *attributes what the query made ahead found (INVALID_FILE_ATTRIBUTES
// with the error set where it failed), when it went ahead; false when the
// query is to be made now.
bool attributes_ahead(const wchar_t* name, DWORD* attributes);

// For the probe's open of `name`: the slot of the open made ahead, with
// *handle what it opened (INVALID_HANDLE_VALUE where the file was read and
// closed ahead, or the open failed); null when the open is to be made now.
Slot* opened_ahead(const wchar_t* name, HANDLE* handle);

// Whether the open made ahead succeeded; where it did not, the error is
// set for GetLastError.
bool open_succeeded(const Slot* slot);

// For the probe's read: true, with the bytes in buffer, *got and *ok as
// the read made now would give them (the error set where it failed), when
// the read made ahead is the one asked for; false when it is to be made now.
bool read_made_ahead(
    const Slot* slot, long position, DWORD bytes, void* buffer, DWORD* got, bool* ok);

// Opens the slot's file once more, for a read other than the one made
// ahead after it was closed; INVALID_HANDLE_VALUE with the error set where
// it cannot.
HANDLE open_again(const Slot* slot);

// The probe has read `bytes` at `position`: the reads made ahead are made
// like it.
void probe_read(long position, DWORD bytes);

// When the probe opening now began, where it is timed for the pace; 0
// where it is not.
std::uint64_t probe_timing();

// The probe is closed: the pace learns what it took, in place or ahead.
void probe_closed(const Slot* slot, std::uint64_t timed_from);

}  // namespace host

#endif
