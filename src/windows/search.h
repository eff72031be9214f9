// SPDX-License-Identifier: MIT
// A directory's entries, read through the one handle of the directory that
// also gives its volume and file index. FindFirstFileExW would open the
// directory a second time, and an open is what a directory costs most
// where every open is a lookup of its whole path: a network share, or wine,
// whose server looks up every leading part of the path after each open.
#ifndef TUSKEL_WINDOWS_SEARCH_H
#define TUSKEL_WINDOWS_SEARCH_H

#include <windows.h>

#include "shared/native.h"

namespace host {

struct Search;

// Opens the directory at `path` and reads its first entries: true, with
// *identity its volume and file index, and *search its entries with the
// first of them in *first; or with *search null and *error why none could
// be read (ERROR_FILE_NOT_FOUND where it has none at all, as an empty
// drive's root, which FindFirstFileExW says so too). False, with *error,
// where the directory cannot be opened or its identity cannot be had.
bool open_search(const wchar_t* path, Identity* identity, Search** search, WIN32_FIND_DATAW* first,
    DWORD* error);

// The search's next entry, into *found, as FindNextFileW gives it; false at
// its end (ERROR_NO_MORE_FILES) or where the reading fails, with the error
// set for GetLastError.
bool search_next(Search* search, WIN32_FIND_DATAW* found);

// For a search made ahead of the walk: makes the next reading of its
// records now, as search_next would once it has delivered those it holds,
// and keeps what it gives for then. Most directories end with their first
// records, and the reading that says so is then made here, on a worker,
// not on the walking thread, where it waits on what the system holds while
// another directory is read (wine lets one directory be read at a time).
// Where there is no room for the records (at most 64 such readings hold
// theirs at once), the reading is left to search_next.
void read_next_ahead(Search* search);

// Closes the directory and lets go of what the search holds.
void close_search(Search* search);

}  // namespace host

#endif
