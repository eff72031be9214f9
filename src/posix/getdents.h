// SPDX-License-Identifier: MIT
// What the two halves of directory reading with getdents64 share: a
// directory as both see it, and records read ahead into buffers of their
// own. directory_getdents.cpp reads records and delivers entries;
// scan_ahead.cpp scans them ahead of the walk, for the walk ahead.
#ifndef TUSKEL_POSIX_GETDENTS_H
#define TUSKEL_POSIX_GETDENTS_H

#include <cstddef>
#include <cstdint>
#include <dirent.h>
#include <sys/types.h>

#include "posix/ahead.h"
#include "posix_host.h"

namespace host {

// How many bytes of records each read asks for, the walk's and those made
// ahead alike: a file system may answer a read by the size asked for (FUSE
// sizes its requests by it), so a read ahead of another size could end
// where the walk's would not, and a request that fails would take other
// entries with it.
constexpr std::size_t READ_SIZE = 32768;

// A directory's next records, read ahead by a worker.
struct Records {
    Job job{};
    int fd{};
    off_t seek_to{};  // where to read from, or -1 to read on
    ssize_t got{};
    int error{};
    Records* next_free{};
    alignas(struct dirent64) char buffer[READ_SIZE]{};
};

// A record taken out of its directory (native_take_directory), as
// getdents64 gives it each time it is read.
struct TakenRecord {
    std::uint64_t inode;
    std::int64_t offset;
};

struct NativeDirectory {
    Place place = {-1, false, false, EntryType::unknown, nullptr};
    const char* next = nullptr;  // the records neither delivered nor scanned yet
    const char* end = nullptr;
    std::size_t kept_from = 0;  // where its kept records begin, while it has any
    std::size_t kept_to = 0;    // and end
    bool has_kept = false;
    bool kept_used = false;         // its kept records are all delivered or scanned
    off_t delivered = 0;            // the position after the record delivered or scanned last
    off_t resume_at = -1;           // where reading goes on when records were dropped; -1 if not
    bool at_end = false;            // nothing more to read: every record is in, or reading failed
    const char* failure = nullptr;  // why reading failed, if it did
    bool delivered_from_next = false;  // the entry delivered last lies where next points
    bool awaited = false;              // its next records are being waited for
    Records* reading = nullptr;        // its next records, being read ahead
    Records* holding = nullptr;        // the buffer that next and end point into, if read ahead

    // Entries scanned ahead, in order, not yet delivered; the first of them
    // not yet handed in; and the directories among them with work below
    // still to go ahead.
    Slot* first_ahead = nullptr;
    Slot* last_ahead = nullptr;
    Slot* first_unhanded = nullptr;
    Slot* first_pending = nullptr;
    Slot* last_pending = nullptr;

    // Opened by the walk: the walk's directory around it. Opened ahead: the
    // entry whose directory it is, until the walk opens it.
    NativeDirectory* enclosing = nullptr;
    Slot* owner = nullptr;
    // The walk's path for it, once the walk has opened it; its length, and
    // where an entry's name begins in the path of the entry.
    const char* path = nullptr;
    std::size_t path_length = 0;
    std::size_t name_offset = 0;

    // The volume it is on, and whether its file system shows the process
    // that reads it (procfs): the walk ahead stays out of it.
    std::uint64_t volume = 0;
    bool shows_process = false;

    // Records taken out that the reading has not passed yet.
    TakenRecord* taken = nullptr;
    unsigned taken_count = 0;
    unsigned taken_room = 0;
};

inline const struct dirent64* record_at(const char* at)
{
    return reinterpret_cast<const struct dirent64*>(at);
}

inline EntryType type_of(unsigned char type)
{
    switch (type) {
    case DT_REG:
        return EntryType::regular;
    case DT_DIR:
        return EntryType::directory;
    case DT_LNK:
        return EntryType::link;
    case DT_UNKNOWN:
        return EntryType::unknown;
    default:
        return EntryType::other;
    }
}

// From directory_getdents.cpp.

// The innermost directory the walk has open; null between arguments.
NativeDirectory* walk_innermost();

// Once next has met end, and the entry delivered last is not there: lets
// go of the memory the records were in.
void records_used(NativeDirectory* directory);

// Hands in the reading of the directory's next records, where a buffer is
// free; the walk reads them itself otherwise.
void ask_for_records(NativeDirectory* directory);

// Takes the records read ahead as the directory's next; false when there
// are none, at the end or on a failure.
bool take_records(NativeDirectory* directory);

// Whether the record was taken out of the directory; the reading, which
// passes it now, forgets it then.
bool passes_taken(NativeDirectory* directory, const struct dirent64* record);

// From scan_ahead.cpp.

// Takes the first directory scanned ahead, among the first `within` slots
// and past the first `from`, that no entry of has been scanned yet, out of
// the directory: it is let go of (taken back from the queue, or what its
// job opened closed again, with any records read of it), and its name
// copied into `name`. Sets *seen to the slots before it, or to all slots
// looked at when none is taken.
bool take_unscanned_slot(
    NativeDirectory* directory, unsigned within, unsigned from, char* name, unsigned* seen);

// The first entry scanned ahead and not yet delivered, now delivered; null
// when there is none.
Slot* take_scanned(NativeDirectory* directory);

// For the walk's open of a directory that was opened ahead: the directory
// below the slot, with whatever was read and scanned of it, or a new one
// for the descriptor the slot holds; null when no storage is left.
NativeDirectory* take_opened_ahead(Slot* slot);

enum class Below {
    finished,  // nothing below the entry goes ahead, or will
    waiting,   // something is on its way
    blocked,   // no more directories may be opened ahead now
    full,      // as much is in flight as is wanted
};

// Takes the walk ahead one step further below a directory entry scanned
// ahead (or a directory handed over, handed_ahead.cpp).
Below go_below(Slot* slot);

// Whether more jobs may be handed in now.
bool room_in_flight();

// From handed_ahead.cpp.

// Takes the walk ahead into the directories handed over that the walk takes
// up after the one it is in (expect_handed), in their order; false once no
// more may be handed in.
bool go_ahead_in_handed();

// For the walk's open of the directory handed over whose status query
// handed_queried_ahead answered: its slot, done; null when there is none.
Slot* handed_listed_ahead(const Lookup& lookup);

// Once the walk has taken what was made for it: lets go of the rest.
void let_go_of_handed_taken();

// The walk has opened the directory, its innermost now, on `volume`; what
// its file system is, is known where `around` is on the same volume. On a
// file system that shows the process reading it, the walk goes on in it
// without the walk ahead, as the serial walk would: what the walk ahead
// holds is let go of first.
void opened_by_walk(
    NativeDirectory* directory, std::uint64_t volume, const NativeDirectory* around);

// The directory is being closed: if it was opened ahead, one fewer is.
void closing(const NativeDirectory* directory);

}  // namespace host

#endif
