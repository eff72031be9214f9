// SPDX-License-Identifier: MIT
// Reading directories on Windows, each through one handle of its own
// (search.cpp), and naming the entries they deliver.
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <windows.h>

#include "shared/native.h"
#include "windows/ahead.h"
#include "windows/search.h"
#include "windows_host.h"

namespace host {

struct NativeDirectory {
    Search* search;  // null when the search found nothing at all
    bool unread;     // found holds an entry not yet delivered
    // Whether the path of the entry delivered last is in `path` yet.
    enum class Entry { not_named, named, nameless } entry;
    // The directory's absolute path in the \\?\ form, ending in a separator
    // at `prefix`, then room for any name a listing gives, or a pattern.
    wchar_t* path;
    std::size_t prefix;
    WIN32_FIND_DATAW found;
    char name[3 * MAX_PATH];  // found's name in UTF-8, as the walker gets it
    // The volume and file index the system gives, which other directories
    // may share, and the identity the listing is given.
    Identity system_identity;
    Identity identity;
    wchar_t* final_path;     // once asked for, where the system gives it
    NativeDirectory* older;  // the directory opened before it, of those open
};

namespace {

using Entry = NativeDirectory::Entry;

// Room before a path that GetFullPathNameW gives for the \\?\UNC\ that
// replaces the \\ of a network path.
constexpr std::size_t FRONT = 6;

// Makes the directory's absolute path, once: as it stands where it is one
// already, otherwise as the system resolves the path it was given (drive,
// current directory, "." and ".."), with \\?\ in front.
bool locate(const SystemPath& given, NativeDirectory* directory)
{
    // In code units, the terminating null among them.
    const std::size_t length = given.resolved ? std::wcslen(given.path) + 1
                                              : GetFullPathNameW(given.path, 0, nullptr, nullptr);
    if (length == 0)
        return false;
    // In front, \\?\UNC\ in place of \\; behind, a separator and a name.
    auto* buffer
        = static_cast<wchar_t*>(std::malloc((FRONT + length + 1 + MAX_PATH) * sizeof(wchar_t)));
    if (buffer == nullptr)
        return false;
    wchar_t* path = buffer + FRONT;
    if (given.resolved) {
        std::wcscpy(path, given.path);
    } else {
        const DWORD got = GetFullPathNameW(given.path, static_cast<DWORD>(length), path, nullptr);
        if (got == 0 || got >= length) {
            std::free(buffer);
            return false;
        }
    }
    if (!verbatim(path)) {
        const bool network = path[0] == L'\\' && path[1] == L'\\';
        path -= network ? 6 : 4;
        std::wmemcpy(path, network ? L"\\\\?\\UNC\\" : L"\\\\?\\", network ? 8 : 4);
    }
    std::size_t end = std::wcslen(path);
    if (end == 0 || path[end - 1] != L'\\')
        path[end++] = L'\\';
    path[end] = L'\0';
    std::wmemmove(buffer, path, end + 1);
    directory->path = buffer;
    directory->prefix = end;
    return true;
}

// Opens a directory for no access at all, which works wherever the
// directory can be named.
HANDLE open_for_identity(const wchar_t* path)
{
    return CreateFileW(
        path, 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The directory's path with every link resolved, in storage the caller
// frees; null where the system gives none.
wchar_t* final_path(HANDLE handle)
{
    DWORD units = MAX_PATH;
    for (;;) {
        auto* path = static_cast<wchar_t*>(std::malloc(units * sizeof(wchar_t)));
        if (path == nullptr)
            return nullptr;
        const DWORD got = GetFinalPathNameByHandleW(handle, path, units, FILE_NAME_NORMALIZED);
        if (got != 0 && got < units)
            return path;
        std::free(path);
        if (got == 0)
            return nullptr;
        units = got + 1;
    }
}

// An open directory's final path, asked for once, through its own path.
const wchar_t* known_final_path(NativeDirectory* directory)
{
    if (directory->final_path == nullptr) {
        wchar_t* end = directory->path + directory->prefix;
        const wchar_t kept = *end;
        *end = L'\0';
        const HANDLE handle = open_for_identity(directory->path);
        *end = kept;
        if (handle != INVALID_HANDLE_VALUE) {
            directory->final_path = final_path(handle);
            CloseHandle(handle);
        }
    }
    return directory->final_path;
}

// The directories open now, newest first. A volume and file index name a
// directory only where the volume has a serial number of its own and its
// file system keeps indices that last: one a layer below makes up (wine
// gives every Linux file system it cannot tell apart the serial 0, and a
// file its inode number) or a copied volume's may be another directory's
// as well. Two open directories with one volume and file index are taken
// for two where their final paths differ: the newer then gets an identity
// of its own, which no system gives.
NativeDirectory* open_directories = nullptr;
SRWLOCK open_directories_lock = SRWLOCK_INIT;
std::uint64_t identities_made = 0;
constexpr std::uint64_t MADE_VOLUME = std::uint64_t{1} << 32;  // past every serial number

bool same(const Identity& one, const Identity& other)
{
    return one.volume == other.volume && one.file == other.file;
}

// Gives the directory, whose volume and file index are known, the identity
// that the listing is to see, and counts it among the open directories.
// Only the walk opens and closes directories, in its own order, so which
// of two that share an identity is the newer is the walk's to say, even
// where the volume and index were found ahead of it.
void settle_identity(NativeDirectory* directory)
{
    AcquireSRWLockExclusive(&open_directories_lock);
    directory->identity = directory->system_identity;
    bool distinct = false;
    for (NativeDirectory* other = open_directories; other != nullptr; other = other->older) {
        if (!same(other->system_identity, directory->system_identity))
            continue;
        const wchar_t* own = known_final_path(directory);
        const wchar_t* others = known_final_path(other);
        // Only final paths that differ show the two to be two; where either
        // cannot be had, the system's word stands.
        distinct = own != nullptr && others != nullptr && std::wcscmp(own, others) != 0;
        if (!distinct) {
            directory->identity = other->identity;
            break;
        }
    }
    if (distinct)
        directory->identity = {MADE_VOLUME, ++identities_made};
    directory->older = open_directories;
    open_directories = directory;
    ReleaseSRWLockExclusive(&open_directories_lock);
}

void forget(NativeDirectory* directory)
{
    AcquireSRWLockExclusive(&open_directories_lock);
    NativeDirectory** link = &open_directories;
    while (*link != nullptr && *link != directory)
        link = &(*link)->older;
    if (*link != nullptr)
        *link = directory->older;
    ReleaseSRWLockExclusive(&open_directories_lock);
}

// Starts a search of the directory for the names that begin with `name`.
HANDLE search_for(NativeDirectory* directory, const wchar_t* name, WIN32_FIND_DATAW* found)
{
    wchar_t* pattern = directory->path + directory->prefix;
    std::wcscpy(pattern, name);
    std::wcscat(pattern, L"*");
    return FindFirstFileExW(
        directory->path, FindExInfoStandard, found, FindExSearchNameMatch, nullptr, 0);
}

// Whether a listed name can stand for its entry in a path. Not one with
// U+FFFD in it, which may be what a layer below made of a name it could not
// convert (wine shows a Linux name that is not UTF-8 so), so that several
// entries share it; nor one with a separator in it, which names a path; nor
// one that the system refuses in any name (a wildcard, < > | " or a control
// character), which other systems write.
bool usable(const wchar_t* name)
{
    if (name[0] == L'\0' || std::wcspbrk(name, L"\\/\uFFFD*?<>|\"") != nullptr)
        return false;
    for (const wchar_t* unit = name; *unit != L'\0'; ++unit)
        if (*unit < L' ')
            return false;
    return true;
}

bool same(const wchar_t* one, const wchar_t* other)
{
    return CompareStringOrdinal(one, -1, other, -1, TRUE) == CSTR_EQUAL;
}

// Whether a name names one entry of the directory alone: a search for it
// finds only one entry whose long or short name it is. Where short names
// are made up from long ones (as wine makes them), two entries can share
// one, and a lookup would find whichever comes first.
bool alone(NativeDirectory* directory, const wchar_t* name)
{
    WIN32_FIND_DATAW match;
    const HANDLE matches = search_for(directory, name, &match);
    if (matches == INVALID_HANDLE_VALUE)
        return false;
    int answering = 0;
    do {
        if (same(match.cFileName, name) || same(match.cAlternateFileName, name))
            ++answering;
    } while (answering < 2 && FindNextFileW(matches, &match) != 0);
    FindClose(matches);
    return answering == 1;
}

// The name that names the delivered entry: the one it was listed by, or
// else its short name, where it has one that names it alone; null where
// there is none.
const wchar_t* own_name(NativeDirectory* directory)
{
    const WIN32_FIND_DATAW& found = directory->found;
    if (usable(found.cFileName))
        return found.cFileName;
    if (usable(found.cAlternateFileName) && alone(directory, found.cAlternateFileName))
        return found.cAlternateFileName;
    return nullptr;
}

}  // namespace

NativeDirectory* native_open(const char* path, Identity* identity)
{
    const SystemPath given = system_path(path);
    if (given.path == nullptr)
        return nullptr;
    auto* directory = static_cast<NativeDirectory*>(std::malloc(sizeof(NativeDirectory)));
    if (directory == nullptr)
        return nullptr;
    if (!locate(given, directory)) {
        std::free(directory);
        return nullptr;
    }
    directory->search = nullptr;
    directory->final_path = nullptr;
    directory->older = nullptr;
    // The volume and file index, and the search, may have been had ahead of
    // the walk (ahead.cpp).
    DWORD error = 0;
    bool first_read = false;
    const Searched searched = searched_ahead(directory->path, &directory->system_identity,
        &directory->search, &directory->found, &first_read, &error);
    if (searched == Searched::unidentified
        || (searched == Searched::now
            && !open_search(directory->path, &directory->system_identity, &directory->search,
                &directory->found, &error))) {
        native_close(directory);
        return nullptr;
    }
    settle_identity(directory);
    *identity = directory->identity;
    directory->unread = directory->search != nullptr && !first_read;
    directory->entry = Entry::nameless;
    // A search that finds nothing at all, as in an empty drive's root, is
    // an empty listing, not one that cannot be read.
    if (directory->search == nullptr && error != ERROR_FILE_NOT_FOUND) {
        native_close(directory);
        return nullptr;
    }
    listing_opened(directory, path, directory->path, directory->prefix);
    return directory;
}

// Only the attribute hides: a name that begins with a dot is an ordinary one.
const char* native_next(NativeDirectory* directory, bool* hidden, const char** failure)
{
    // The entries may have been found ahead of the walk (ahead.cpp).
    DWORD error = ERROR_NO_MORE_FILES;
    if (!next_found(directory, &directory->found, &error)) {
        if (error != ERROR_NO_MORE_FILES)
            *failure = reason(error);
        return nullptr;
    }
    directory->entry = Entry::not_named;
    // Any name of MAX_PATH code units fits, at three bytes a unit at most.
    to_utf8(directory->found.cFileName, directory->name, sizeof directory->name);
    *hidden = (directory->found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    return directory->name;
}

bool identity_open(const Identity& identity)
{
    AcquireSRWLockShared(&open_directories_lock);
    bool open = false;
    for (const NativeDirectory* other = open_directories; other != nullptr && !open;
         other = other->older)
        open = same(other->system_identity, identity);
    ReleaseSRWLockShared(&open_directories_lock);
    return open;
}

bool find_next(NativeDirectory* directory, WIN32_FIND_DATAW* found, DWORD* error)
{
    if (directory->search == nullptr)
        return false;
    if (directory->unread) {
        directory->unread = false;
        *found = directory->found;
        return true;
    }
    if (search_next(directory->search, found))
        return true;
    *error = GetLastError();
    return false;
}

void native_close(NativeDirectory* directory)
{
    forget(directory);
    listing_closing(directory);
    if (directory->search != nullptr)
        close_search(directory->search);
    std::free(directory->final_path);
    std::free(directory->path);
    std::free(directory);
}

// Only the entry at hand is known, and it is the next to be delivered: no
// walk here is shared, so none is taken out.
bool native_take_directory(NativeDirectory* /*directory*/, unsigned /*within*/, unsigned /*from*/,
    char* /*name*/, unsigned* /*before*/, bool* /*through_link*/)
{
    return false;
}

const wchar_t* entry_path(NativeDirectory* directory)
{
    if (directory->entry == Entry::not_named) {
        const wchar_t* name = own_name(directory);
        directory->entry = name != nullptr ? Entry::named : Entry::nameless;
        if (name != nullptr)
            std::wcscpy(directory->path + directory->prefix, name);
    }
    return directory->entry == Entry::named ? directory->path : nullptr;
}

}  // namespace host
