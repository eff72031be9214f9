// SPDX-License-Identifier: MIT
// Reading a directory's entries from its own handle with
// GetFileInformationByHandleEx, a buffer of records at a time.
#include "windows/search.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cwchar>

#include "shared/budget.h"
#include "windows_host.h"

namespace host {

namespace {

// The records read at a time: as much as a search by FindFirstFileExW
// reads under wine, so that a directory takes as many reads as it did.
constexpr DWORD RECORDS_ROOM = 8192;

// The most readings made ahead whose records are held at once. A directory
// the walk has entered keeps those of its own until it has delivered the
// first ones, and the walk may be deep below it meanwhile: without a bound,
// what they hold would grow with the depth of the tree.
Budget<64> held_ahead;

void let_go_ahead(void* records)
{
    if (records == nullptr)
        return;
    std::free(records);
    held_ahead.give_back();
}

}  // namespace

// The records of one reading.
struct Records {
    alignas(8) unsigned char bytes[RECORDS_ROOM];
};

struct Search {
    HANDLE directory;
    DWORD next;    // the offset of the next record to deliver
    bool pending;  // a record waits at `next`
    // The reading after those records, made ahead (read_next_ahead): its
    // error, or 0 with its records in `ahead` (allocated only then).
    bool read_ahead;
    DWORD ahead_error;
    Records* ahead;
    Records records;
};

namespace {

// Reads the next records, from the first where `restart`; false at the
// end or on failure, with the error set.
bool read_records(Search* search, bool restart)
{
    if (search->read_ahead) {
        search->read_ahead = false;
        if (search->ahead == nullptr) {
            SetLastError(search->ahead_error);
            return false;
        }
        search->records = *search->ahead;
        let_go_ahead(search->ahead);
        search->ahead = nullptr;
    } else if (GetFileInformationByHandleEx(search->directory,
                   restart ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo,
                   search->records.bytes, RECORDS_ROOM)
        == 0) {
        return false;
    }
    search->next = 0;
    search->pending = true;
    return true;
}

// A record's name, which is counted and not ended, as a string of at most
// `room` code units with its null.
void copy_name(wchar_t* into, std::size_t room, const WCHAR* name, DWORD bytes)
{
    std::size_t units = bytes / sizeof(WCHAR);
    if (units > room - 1)
        units = room - 1;
    std::wmemcpy(into, name, units);
    into[units] = L'\0';
}

FILETIME file_time(const LARGE_INTEGER& time)
{
    return {time.LowPart, static_cast<DWORD>(time.HighPart)};
}

// Delivers the next record as FindNextFileW gives an entry.
void deliver(Search* search, WIN32_FIND_DATAW* found)
{
    const auto* record
        = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(search->records.bytes + search->next);
    found->dwFileAttributes = record->FileAttributes;
    found->ftCreationTime = file_time(record->CreationTime);
    found->ftLastAccessTime = file_time(record->LastAccessTime);
    found->ftLastWriteTime = file_time(record->LastWriteTime);
    found->nFileSizeHigh = static_cast<DWORD>(record->EndOfFile.HighPart);
    found->nFileSizeLow = record->EndOfFile.LowPart;
    // A reparse point's tag stands where its extended attributes' size would.
    found->dwReserved0
        = (record->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? record->EaSize : 0;
    found->dwReserved1 = 0;
    copy_name(found->cFileName, MAX_PATH, record->FileName, record->FileNameLength);
    // The short name's length is a signed byte, and never more than its room.
    const DWORD short_bytes = std::min<DWORD>(
        static_cast<unsigned char>(record->ShortNameLength), sizeof record->ShortName);
    copy_name(found->cAlternateFileName, sizeof found->cAlternateFileName / sizeof(wchar_t),
        record->ShortName, short_bytes);
    if (record->NextEntryOffset == 0)
        search->pending = false;
    else
        search->next += record->NextEntryOffset;
}

}  // namespace

bool open_search(
    const wchar_t* path, Identity* identity, Search** search, WIN32_FIND_DATAW* first, DWORD* error)
{
    *search = nullptr;
    const HANDLE directory
        = CreateFileW(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, SHARE_ALL,
            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(directory, &information) == 0) {
        *error = GetLastError();
        CloseHandle(directory);
        return false;
    }
    *identity = {information.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
    auto* made = static_cast<Search*>(std::malloc(sizeof(Search)));
    if (made == nullptr) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        CloseHandle(directory);
        return true;
    }
    made->directory = directory;
    made->read_ahead = false;
    made->ahead = nullptr;
    if (!read_records(made, true)) {
        *error = GetLastError();
        if (*error == ERROR_NO_MORE_FILES)
            *error = ERROR_FILE_NOT_FOUND;
        close_search(made);
        return true;
    }
    deliver(made, first);
    *search = made;
    return true;
}

bool search_next(Search* search, WIN32_FIND_DATAW* found)
{
    if (!search->pending && !read_records(search, false))
        return false;
    deliver(search, found);
    return true;
}

void read_next_ahead(Search* search)
{
    if (search->read_ahead || !held_ahead.take())
        return;
    auto* ahead = static_cast<Records*>(std::malloc(sizeof(Records)));
    if (ahead == nullptr) {
        held_ahead.give_back();
        return;
    }
    if (GetFileInformationByHandleEx(
            search->directory, FileIdBothDirectoryInfo, ahead->bytes, RECORDS_ROOM)
        == 0) {
        search->ahead_error = GetLastError();
        let_go_ahead(ahead);
        ahead = nullptr;
    }
    search->ahead = ahead;
    search->read_ahead = true;
}

void close_search(Search* search)
{
    const DWORD error = GetLastError();
    let_go_ahead(search->ahead);
    CloseHandle(search->directory);
    std::free(search);
    SetLastError(error);
}

}  // namespace host
