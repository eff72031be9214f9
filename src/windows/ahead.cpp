// SPDX-License-Identifier: MIT
// The walk ahead on Windows: entries read ahead from the searches of the
// directories the walk is in, innermost first, and from those of the
// directories below them that it is to enter, in the order it will enter
// them, and their calls made on workers; the walk's own calls answered from
// them.
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "shared/budget.h"
#include "shared/clock.h"
#include "shared/jobs_setting.h"
#include "shared/pace.h"
#include "shared/work_queue.h"
#include "windows/ahead.h"
#include "windows/search.h"
#include "windows_host.h"

namespace host {

namespace {

// The most bytes a probe's read may ask for and still be made ahead.
constexpr DWORD MOST_READ_AHEAD = 16;

// A directory's absolute path is at most the current directory and a path
// under MAX_PATH joined; an entry's is that and a name.
constexpr std::size_t PATH_ROOM = 3 * MAX_PATH + 16;

// Entries read ahead and not yet delivered, at once: each holds what the
// listing said of it and its path, and at most one handle.
constexpr std::size_t MOST_SLOTS = 1024;

// How many of the walk's own directories, innermost first, the walk ahead
// looks into: the entries beyond are far enough off.
constexpr unsigned LEVELS_AHEAD = 8;

// How many levels below each of those the walk ahead reads the entries of
// the directories it will enter. Under a directory the walk is in, more
// work waits than in its next subdirectories alone, and a directory's
// entries can go ahead only once its own search is back: a frontier of one
// level leaves the workers idle while the walk goes down a narrow tree.
constexpr unsigned LEVELS_BELOW = 8;

// The most searches of directories made ahead and held until the walk takes
// them: each is a handle and a buffer of records (search.cpp), and they
// would otherwise grow with a directory's subdirectories up to the slots in
// the pool. Beyond it a job leaves a directory's identity and search to the
// walk.
Budget<64> searches_held;

// A failure for want of something that may be had a moment later: the walk
// then makes the call again itself.
bool passing_failure(DWORD error)
{
    return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY
        || error == ERROR_NO_SYSTEM_RESOURCES || error == ERROR_TOO_MANY_OPEN_FILES;
}

// A directory whose entries are read ahead (below).
struct Scanning;

}  // namespace

struct Slot {
    Job job{};  // first, so that a job is its slot
    Slot* next{};
    WIN32_FIND_DATAW found{};  // as the search gave it
    bool planned{};            // there are calls to make ahead
    bool open_ahead{};         // a file may be opened ahead (below)
    long read_offset{};        // the read to make once a file is open
    DWORD read_size{};         // 0 for none

    // What the job found.
    DWORD attributes{};
    DWORD query_error{};
    bool opened{};  // the query said it is no directory, so it was opened
    // Or that it is one: its identity and search, until the walk takes them.
    bool searched{};
    bool identified{};
    Identity identity{};
    Search* search{};
    DWORD search_error{};
    WIN32_FIND_DATAW first{};
    // The directory's entries read ahead from that search, before the walk
    // enters it; null until they are.
    Scanning* inner{};
    DWORD open_error{};
    HANDLE handle{};  // until the walk takes it; INVALID_HANDLE_VALUE once closed
    bool read_made{};
    bool read_ok{};
    DWORD read_error{};
    DWORD got{};
    unsigned char bytes[MOST_READ_AHEAD]{};
    std::uint32_t waited{};  // microseconds the walk waited for the job

    wchar_t path[PATH_ROOM]{};  // the entry's, as the walk will name it
};

namespace {

Slot slots[MOST_SLOTS];
Slot* free_slots = nullptr;
std::size_t slots_made = 0;

// A directory being listed, and its entries read ahead; or one the walk is
// to enter, whose entries are read from the search made ahead (owner's).
struct Scanning {
    NativeDirectory* directory;  // null while the walk has not entered it
    Slot* owner;                 // its entry, until the walk enters it
    bool first_taken;            // the owner's first entry is read
    char* own_path;              // the walker's path and the absolute one,
    wchar_t* own_absolute;       // held until the walk enters it
    Scanning* enclosing;         // or, until the walk enters it, the one it is in
    const char* path;            // the walker's
    std::size_t path_length;
    std::size_t name_offset;
    const wchar_t* absolute;
    std::size_t prefix;
    Slot* first;  // read ahead, not yet delivered, in order
    Slot* last;
    Slot* unhanded;   // the first of them not yet handed in
    Slot* delivered;  // the entry delivered last, if it was read ahead
    bool ended;       // the search has found its last entry
    DWORD end_error;
};

Scanning* innermost = nullptr;

// The directory whose search the walk took last from an entry read ahead,
// with entries read ahead from it.
Scanning* entering = nullptr;

// The entry delivered last, while the walk may still ask about it.
Slot* at_hand = nullptr;

// The read the probes make, once one has made it. Until then no file is
// opened ahead: one opened before the read is known could not be read and
// closed there, and would stay open until the walk gets to it, as many as
// the entries read ahead meanwhile.
bool probe_known = false;
long probe_offset = 0;
DWORD probe_size = 0;

Slot* slot_of(Job* job)
{
    return reinterpret_cast<Slot*>(job);
}

// The worker's part: the walk's status query, then, for what is no
// directory, its open and its read, in that order.
void make_calls(Job* job)
{
    Slot* slot = slot_of(job);
    slot->attributes = GetFileAttributesW(slot->path);
    slot->query_error = slot->attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
    if (slot->attributes != INVALID_FILE_ATTRIBUTES
        && (slot->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // The walk opens it for its listing: its identity, and the first of
        // its entries and their attributes, through one handle, and the
        // reading after them, which for most directories says there are no
        // more.
        if (!searches_held.take())
            return;
        slot->searched = true;
        slot->search_error = 0;
        slot->identified = open_search(
            slot->path, &slot->identity, &slot->search, &slot->first, &slot->search_error);
        if (slot->search == nullptr)
            searches_held.give_back();
        else
            read_next_ahead(slot->search);
        return;
    }
    // What has no status is probed, as the walk probes it; before any
    // probe has read, by the walk itself.
    if (!slot->open_ahead)
        return;
    slot->opened = true;
    slot->handle = CreateFileW(
        slot->path, GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    slot->open_error = slot->handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    // Only a file on a disk is read here, where a read completes; the rest
    // is read by the walk, which gives up on one with nothing to give.
    if (slot->handle == INVALID_HANDLE_VALUE || slot->read_size == 0
        || GetFileType(slot->handle) != FILE_TYPE_DISK)
        return;
    OVERLAPPED request{};
    request.Offset = static_cast<DWORD>(slot->read_offset);
    DWORD got = 0;
    bool ok = ReadFile(slot->handle, slot->bytes, slot->read_size, &got, &request) != 0;
    if (!ok && GetLastError() == ERROR_IO_PENDING)
        ok = GetOverlappedResult(slot->handle, &request, &got, TRUE) != 0;
    slot->read_ok = ok;
    slot->read_error = ok ? 0 : GetLastError();
    slot->got = got;
    slot->read_made = true;
    // Nothing more is wanted of the file, and closing it here spares the
    // walk the call.
    CloseHandle(slot->handle);
    slot->handle = INVALID_HANDLE_VALUE;
}

void nothing_meanwhile()
{
}

Slot* new_slot()
{
    Slot* slot = free_slots;
    if (slot != nullptr)
        free_slots = slot->next;
    else if (slots_made < MOST_SLOTS)
        slot = &slots[slots_made++];
    else
        return nullptr;
    rearm(&slot->job);
    slot->job.run = make_calls;
    slot->next = nullptr;
    slot->planned = false;
    slot->opened = false;
    slot->handle = INVALID_HANDLE_VALUE;
    slot->searched = false;
    slot->search = nullptr;
    slot->inner = nullptr;
    slot->read_made = false;
    slot->waited = 0;
    return slot;
}

void drop_scanning(Scanning* scanning);

void release_slot(Slot* slot)
{
    if (at_hand == slot)
        at_hand = nullptr;
    if (slot->inner != nullptr) {
        drop_scanning(slot->inner);
        slot->inner = nullptr;
    }
    if (!withdraw(&slot->job))
        complete(&slot->job, nothing_meanwhile);
    if (slot->handle != INVALID_HANDLE_VALUE)
        CloseHandle(slot->handle);
    if (slot->search != nullptr) {
        close_search(slot->search);
        searches_held.give_back();
    }
    slot->next = free_slots;
    free_slots = slot;
}

// A listed name that the walk names its entry by as it stands: it holds
// no character that the system or a layer below may take for something
// else. Any other is left for the walk.
bool plain(const wchar_t* name)
{
    if (name[0] == L'\0')
        return false;
    for (const wchar_t* unit = name; *unit != L'\0'; ++unit)
        if (*unit < L' ' || std::wcschr(L"\\/:*?\"<>|\uFFFD", *unit) != nullptr)
            return false;
    return true;
}

// What the listing hides, or is the directory's own: never visited.
bool visited(const WIN32_FIND_DATAW& found)
{
    return (found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) == 0
        && std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0;
}

// Sets up the calls for an entry just read ahead: none unless the walk
// will visit it, has a path for it that it gives the system, and names it
// by the directory's path and the listed name, as the slot does.
void plan(const Scanning* scanning, Slot* slot)
{
    slot->open_ahead = probe_known;
    slot->read_offset = probe_offset;
    slot->read_size = probe_size;
    const wchar_t* name = slot->found.cFileName;
    const std::size_t name_units = std::wcslen(name);
    if (!visited(slot->found) || !plain(name) || scanning->prefix + name_units >= PATH_ROOM)
        return;
    // The walker's path for the entry, which the system is given only
    // where the host takes it.
    static char walker_path[3 * PATH_ROOM];
    char utf8_name[3 * MAX_PATH];
    if (!to_utf8(name, utf8_name, sizeof utf8_name))
        return;
    const std::size_t name_bytes = std::strlen(utf8_name);
    if (scanning->name_offset + name_bytes >= sizeof walker_path)
        return;
    std::memcpy(walker_path, scanning->path, scanning->name_offset);
    if (scanning->name_offset != scanning->path_length)
        walker_path[scanning->name_offset - 1] = '/';
    std::memcpy(walker_path + scanning->name_offset, utf8_name, name_bytes + 1);
    if (system_path(walker_path).path == nullptr)
        return;
    std::wmemcpy(slot->path, scanning->absolute, scanning->prefix);
    std::wmemcpy(slot->path + scanning->prefix, name, name_units + 1);
    slot->planned = true;
}

Scanning* scanning_of(const NativeDirectory* directory)
{
    for (Scanning* scanning = innermost; scanning != nullptr; scanning = scanning->enclosing)
        if (scanning->directory == directory)
            return scanning;
    return nullptr;
}

// A few jobs wait in the queue beyond those the workers are making, so that
// a worker that ends one finds its next there: a tenth as many as there are
// workers, and for the innermost directory, whose entries the walk wants
// first, half as many, so that a directory the walk has just entered does
// not wait for the work ahead in those around it. The rest waits to be
// handed in until then, when what the walk wants next is known better:
// a job queued early takes a worker's turn from one the walk wants sooner,
// and the walk, finding its own still queued, makes it itself behind every
// call in flight.
bool room_in_flight(bool innermost_level)
{
    const unsigned wanted = jobs_wanted();
    return jobs_in_flight() < wanted + (innermost_level ? wanted / 2 : wanted / 10) + 1;
}

// The next entry of the directory's search: that of the walk's listing once
// it is in it, else that of the search made ahead.
bool read_entry(Scanning* scanning, WIN32_FIND_DATAW* found, DWORD* error)
{
    if (scanning->directory != nullptr)
        return find_next(scanning->directory, found, error);
    Slot* owner = scanning->owner;
    if (!scanning->first_taken) {
        scanning->first_taken = true;
        *found = owner->first;
        return true;
    }
    if (search_next(owner->search, found))
        return true;
    *error = GetLastError();
    return false;
}

// Reads the directory's entries ahead and hands in their calls, in its
// order, the innermost directory's before any other; false once no more
// may be handed in.
bool go_ahead_in(Scanning* scanning)
{
    const bool innermost_level = scanning == innermost;
    for (;;) {
        while (Slot* slot = scanning->unhanded) {
            if (!room_in_flight(innermost_level))
                return false;
            if (slot->planned)
                submit(&slot->job, innermost_level);
            scanning->unhanded = slot->next;
        }
        if (scanning->ended)
            return true;
        Slot* slot = new_slot();
        if (slot == nullptr)
            return false;
        DWORD error = ERROR_NO_MORE_FILES;
        if (!read_entry(scanning, &slot->found, &error)) {
            scanning->ended = true;
            scanning->end_error = error;
            release_slot(slot);
            return true;
        }
        plan(scanning, slot);
        if (scanning->last != nullptr)
            scanning->last->next = slot;
        else
            scanning->first = slot;
        scanning->last = slot;
        scanning->unhanded = slot;
    }
}

void drop_scanning(Scanning* scanning)
{
    if (scanning->delivered != nullptr)
        release_slot(scanning->delivered);
    while (Slot* slot = scanning->first) {
        scanning->first = slot->next;
        release_slot(slot);
    }
    std::free(scanning->own_path);
    std::free(scanning->own_absolute);
    std::free(scanning);
}

// Whether the walk will list the directory of a slot read ahead in
// `scanning` when it gets to it: it is to be visited and was found a
// directory, its identity and search were had, and it is none of the
// directories open now (which, or fewer, are open when the walk gets
// there) nor of those it will have entered on its way there, so no loop.
bool will_list(const Scanning* scanning, const Slot* slot)
{
    if (!slot->planned || !done(&slot->job) || !slot->searched || !slot->identified
        || slot->search == nullptr || passing_failure(slot->query_error)
        || identity_open(slot->identity))
        return false;
    for (const Scanning* on_the_way = scanning;
         on_the_way != nullptr && on_the_way->directory == nullptr;
         on_the_way = on_the_way->enclosing) {
        const Identity& passed = on_the_way->owner->identity;
        if (passed.volume == slot->identity.volume && passed.file == slot->identity.file)
            return false;
    }
    return true;
}

// The directory of a slot read ahead in `outer`, ready to have its entries
// read ahead, named as the walk will name them; null where storage is short.
Scanning* scanning_into(Scanning* outer, Slot* slot)
{
    auto* scanning = static_cast<Scanning*>(std::malloc(sizeof(Scanning)));
    char utf8_name[3 * MAX_PATH];
    if (scanning == nullptr || !to_utf8(slot->found.cFileName, utf8_name, sizeof utf8_name)) {
        std::free(scanning);
        return nullptr;
    }
    // The walker's path for it, as plan made it, and its absolute path
    // with a separator at its end.
    const std::size_t name_bytes = std::strlen(utf8_name);
    const std::size_t length = outer->name_offset + name_bytes;
    auto* path = static_cast<char*>(std::malloc(length + 1));
    const std::size_t units = std::wcslen(slot->path);
    auto* absolute = static_cast<wchar_t*>(std::malloc((units + 2) * sizeof(wchar_t)));
    if (path == nullptr || absolute == nullptr) {
        std::free(path);
        std::free(absolute);
        std::free(scanning);
        return nullptr;
    }
    std::memcpy(path, outer->path, outer->name_offset);
    if (outer->name_offset != outer->path_length)
        path[outer->name_offset - 1] = '/';
    std::memcpy(path + outer->name_offset, utf8_name, name_bytes + 1);
    std::wmemcpy(absolute, slot->path, units);
    absolute[units] = L'\\';
    absolute[units + 1] = L'\0';
    *scanning
        = {nullptr, slot, false, path, absolute, outer, path, length, name_offset(path, length),
            absolute, units + 1, nullptr, nullptr, nullptr, nullptr, false, 0};
    return scanning;
}

// Reads ahead the entries of the directories among those the directory
// has read ahead that the walk will enter, and of theirs in turn, `levels`
// deep, in the walk's order; false once no more may be handed in.
bool go_ahead_below(Scanning* scanning, unsigned levels)
{
    for (Slot* slot = scanning->first; slot != nullptr && slot != scanning->unhanded;
         slot = slot->next) {
        if (slot->inner == nullptr) {
            if (!will_list(scanning, slot))
                continue;
            slot->inner = scanning_into(scanning, slot);
            if (slot->inner == nullptr)
                return false;
        }
        if (!go_ahead_in(slot->inner) || (levels > 1 && !go_ahead_below(slot->inner, levels - 1)))
            return false;
    }
    return true;
}

// Hands in more work ahead of the walk, as much as is wanted, in the order
// the walk will want it.
void top_up()
{
    if (!going_ahead() || innermost == nullptr || !room_in_flight(true))
        return;
    // Workers as many as are wanted in flight; where the system starts
    // fewer, those are all there are.
    static unsigned workers_asked = 0;
    if (workers_asked < jobs_wanted()) {
        workers_asked = jobs_wanted();
        add_workers(workers_asked);
    }
    Scanning* scanning = innermost;
    for (unsigned level = 0; scanning != nullptr && level < LEVELS_AHEAD; ++level) {
        if (!go_ahead_in(scanning) || !go_ahead_below(scanning, LEVELS_BELOW))
            break;
        scanning = scanning->enclosing;
    }
    hand_over();
}

// The slot of the entry `name` names, its calls made, when they went ahead.
Slot* made_ahead(const wchar_t* name)
{
    Slot* slot = at_hand;
    if (slot == nullptr || !slot->planned || std::wcscmp(slot->path, name) != 0)
        return nullptr;
    if (!done(&slot->job)) {
        const std::uint64_t start = clock_micros();
        top_up();
        // A job not yet started is left to the next worker free, not made
        // here: under wine the walk's own open would wait behind every open
        // in flight, in the one server process, while nothing more went
        // ahead; waiting for the worker, the walk goes on handing work in.
        await_job(&slot->job, top_up);
        slot->waited += micros_since(start);
    }
    return slot;
}

}  // namespace

void ready_walk_ahead()
{
    set_pace(jobs_setting());
    std::atexit(stop_workers);
}

void listing_opened(
    NativeDirectory* directory, const char* path, const wchar_t* absolute, std::size_t prefix)
{
    // Its entries may have been read ahead: they are the listing's first.
    if (Scanning* scanning = entering) {
        entering = nullptr;
        std::free(scanning->own_path);
        std::free(scanning->own_absolute);
        const std::size_t length = std::strlen(path);
        *scanning = {directory, nullptr, true, nullptr, nullptr, innermost, path, length,
            name_offset(path, length), absolute, prefix, scanning->first, scanning->last,
            scanning->unhanded, nullptr, scanning->ended, scanning->end_error};
        innermost = scanning;
        return;
    }
    auto* scanning = static_cast<Scanning*>(std::malloc(sizeof(Scanning)));
    // Without it, the directory is read as it is walked, and nothing of it
    // goes ahead.
    if (scanning == nullptr)
        return;
    const std::size_t length = std::strlen(path);
    *scanning = {directory, nullptr, true, nullptr, nullptr, innermost, path, length,
        name_offset(path, length), absolute, prefix, nullptr, nullptr, nullptr, nullptr, false, 0};
    innermost = scanning;
}

void listing_closing(NativeDirectory* directory)
{
    Scanning** link = &innermost;
    while (*link != nullptr && (*link)->directory != directory)
        link = &(*link)->enclosing;
    Scanning* scanning = *link;
    if (scanning == nullptr)
        return;
    *link = scanning->enclosing;
    drop_scanning(scanning);
}

bool next_found(NativeDirectory* directory, WIN32_FIND_DATAW* found, DWORD* error)
{
    Scanning* scanning = scanning_of(directory);
    if (scanning == nullptr)
        return find_next(directory, found, error);
    if (scanning->delivered != nullptr) {
        release_slot(scanning->delivered);
        scanning->delivered = nullptr;
    }
    if (scanning->first == nullptr) {
        if (scanning->ended) {
            *error = scanning->end_error;
            return false;
        }
        top_up();
        if (scanning->first == nullptr)
            return scanning->ended ? (*error = scanning->end_error, false)
                                   : find_next(directory, found, error);
    }
    Slot* slot = scanning->first;
    scanning->first = slot->next;
    if (scanning->first == nullptr)
        scanning->last = nullptr;
    if (scanning->unhanded == slot)
        scanning->unhanded = slot->next;
    *found = slot->found;
    scanning->delivered = slot;
    at_hand = slot;
    top_up();
    return true;
}

bool attributes_ahead(const wchar_t* name, DWORD* attributes)
{
    const Slot* slot = made_ahead(name);
    if (slot == nullptr || passing_failure(slot->query_error))
        return false;
    *attributes = slot->attributes;
    if (slot->attributes == INVALID_FILE_ATTRIBUTES)
        SetLastError(slot->query_error);
    return true;
}

Slot* opened_ahead(const wchar_t* name, HANDLE* handle)
{
    Slot* slot = made_ahead(name);
    if (slot == nullptr || !slot->opened || passing_failure(slot->open_error))
        return nullptr;
    used_ahead(slot->job.micros, slot->waited);
    *handle = slot->handle;
    slot->handle = INVALID_HANDLE_VALUE;
    return slot;
}

Searched searched_ahead(const wchar_t* path, Identity* identity, Search** search,
    WIN32_FIND_DATAW* first, bool* first_read, DWORD* error)
{
    // The walk's path is the entry's, with a separator at its end.
    const Slot* at = at_hand;
    if (at == nullptr || !at->planned || !done(&at->job) || !at->searched)
        return Searched::now;
    const std::size_t length = std::wcslen(at->path);
    if (std::wcsncmp(at->path, path, length) != 0 || path[length] != L'\\'
        || path[length + 1] != L'\0')
        return Searched::now;
    Slot* slot = at_hand;
    // A failure that may pass, of the opening or of the reading, is the
    // walk's to meet again.
    if (passing_failure(slot->search_error))
        return Searched::now;
    if (!slot->identified)
        return Searched::unidentified;
    *identity = slot->identity;
    *search = slot->search;
    if (slot->search != nullptr)
        searches_held.give_back();
    slot->search = nullptr;
    *first = slot->first;
    *error = slot->search_error;
    // What was read ahead of its search is the listing's (listing_opened).
    *first_read = slot->inner != nullptr && slot->inner->first_taken;
    entering = slot->inner;
    slot->inner = nullptr;
    return Searched::ahead;
}

bool open_succeeded(const Slot* slot)
{
    if (slot->open_error != 0)
        SetLastError(slot->open_error);
    return slot->open_error == 0;
}

bool read_made_ahead(
    const Slot* slot, long position, DWORD bytes, void* buffer, DWORD* got, bool* ok)
{
    if (slot == nullptr || !slot->read_made || slot->read_offset != position
        || slot->read_size != bytes)
        return false;
    std::memcpy(buffer, slot->bytes, slot->got);
    *got = slot->got;
    *ok = slot->read_ok;
    if (!slot->read_ok)
        SetLastError(slot->read_error);
    return true;
}

HANDLE open_again(const Slot* slot)
{
    return CreateFileW(
        slot->path, GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

void probe_read(long position, DWORD bytes)
{
    probe_known = true;
    probe_offset = position;
    probe_size = bytes <= MOST_READ_AHEAD ? bytes : 0;
}

std::uint64_t probe_timing()
{
    return time_in_place() ? clock_micros() : 0;
}

void probe_closed(const Slot* slot, std::uint64_t timed_from)
{
    if (slot == nullptr && timed_from != 0)
        done_in_place(micros_since(timed_from));
}

}  // namespace host
