// SPDX-License-Identifier: MIT
// The walk ahead past the directory handed over that the walk is in, into
// those handed over that it takes up after it (expect_handed).
//
// Each is walked as an argument of its own, so the walk ahead, which goes
// no further than the directories the walk has open, would run dry at the
// end of each, and begin anew in the next with nothing in flight: on a slow
// file system, tens of milliseconds each. Where one is an entry of the
// parent held for it, with no link on the way, the walk will look it up in
// that parent by its name and open it as a listed directory is opened
// (lookup.cpp), so the walk ahead, once it has nothing nearer to go ahead
// in, makes those calls on a worker (the opening, the identity, the file
// system's kind), in the walk's order, and then goes ahead in it as in any
// directory it opened: the parent held stands for the directory that
// listed it. When the walk takes it up, its status query and its opening
// are answered from that, and the walk goes on with what was read and
// scanned of it.
//
// What the walk ahead began for one is never handed on (handed_gone_ahead),
// so nothing is opened twice; what it made for one that is handed on before
// it began, or is no longer named, is let go of.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "posix/getdents.h"
#include "shared/native.h"

namespace host {

namespace {

// How many directories handed over the walk ahead may take up at once.
constexpr std::size_t MOST_HANDED_AHEAD = 8;

// A directory handed over: its path; once the walk ahead gets to it, the
// parent held as the directory that listed it (in storage of its own, as
// the job writes to it), and its slot.
struct Handed {
    char* path;
    NativeDirectory* parent;
    Slot* slot;
    bool handed_in;
};

Handed ahead[MOST_HANDED_AHEAD] = {};
std::size_t ahead_count = 0;
// The one whose status query the walk makes now, until it opens it.
Handed taking = {};
// While what was made is let go of, nothing more goes ahead here: the
// parent held may be closed next.
bool letting_go = false;

// The job of its slot: the calls the walk makes for a directory handed
// over, in their order. Its status query opens it (lookup.cpp's
// open_handed); its opening then asks its identity; the walk, before it
// goes ahead in it, its file system's kind.
void open_handed_ahead(Job* job)
{
    // The job is the slot's first member.
    Slot* slot = reinterpret_cast<Slot*>(job);
    slot->opened = Slot::Opened::directory;
    slot->through_link = false;
    slot->fd = openat(slot->at, slot->name, OPEN_FLAGS | O_DIRECTORY | O_NOFOLLOW);
    slot->open_error = slot->fd >= 0 ? 0 : errno;
    if (slot->fd >= 0 && !identify(slot->fd, &slot->identity)) {
        slot->open_error = errno;
        close(slot->fd);
        slot->fd = -1;
    }
    if (slot->fd < 0)
        return;
    struct statfs record;
    slot->directory->shows_process
        = fstatfs(slot->fd, &record) == 0 && record.f_type == PROC_SUPER_MAGIC;
    slot->directory->volume = slot->identity.volume;
}

// Sets up the slot of a directory handed over, where it is an entry of the
// parent held; false when it is not, or no slot or storage is free.
bool prepare(Handed* handed)
{
    int fd = -1;
    const char* name = nullptr;
    if (!in_held_parent(handed->path, &fd, &name) || std::strlen(name) > NAME_MAX)
        return false;
    auto* parent = static_cast<NativeDirectory*>(std::malloc(sizeof(NativeDirectory)));
    if (parent == nullptr)
        return false;
    Slot* slot = new_slot();
    if (slot == nullptr) {
        std::free(parent);
        return false;
    }
    const auto offset = static_cast<std::size_t>(name - handed->path);
    // No volume is the parent's until the directory is open.
    *parent = {.place = {fd, false, true, EntryType::directory, nullptr},
        .resume_at = -1,
        .at_end = true,
        .path = handed->path,
        .path_length = offset > 0 ? offset - 1 : 0,
        .name_offset = offset,
        .volume = UINT64_MAX};
    std::memcpy(slot->entry, name, std::strlen(name) + 1);
    slot->directory = parent;
    slot->next = nullptr;
    slot->next_pending = nullptr;
    slot->type = EntryType::directory;
    slot->at = fd;
    slot->name = slot->entry;
    slot->full_path = nullptr;
    slot->volume = UINT64_MAX;
    plan_calls(slot, &parent->place);
    slot->job.run = open_handed_ahead;
    slot->query = false;
    handed->parent = parent;
    handed->slot = slot;
    handed->handed_in = false;
    return true;
}

// Lets go of what was made for it, keeping its path.
void let_go_of(Handed* handed)
{
    if (Slot* slot = handed->slot) {
        // Nothing more goes ahead in it while its job is taken back or
        // waited for, which writes to its parent till then.
        handed->handed_in = false;
        slot->planned = false;
        release_slot(slot);
    }
    std::free(handed->parent);
    handed->parent = nullptr;
    handed->slot = nullptr;
}

void forget(Handed* handed)
{
    let_go_of(handed);
    std::free(handed->path);
    handed->path = nullptr;
}

// Takes the first out of those expected, as the walk takes it up now.
Handed take_first()
{
    const Handed first = ahead[0];
    for (std::size_t i = 1; i < ahead_count; ++i)
        ahead[i - 1] = ahead[i];
    ahead[--ahead_count] = {};
    return first;
}

bool names(const Handed& handed, const char* path, std::size_t length)
{
    return std::strlen(handed.path) == length && std::memcmp(handed.path, path, length) == 0;
}

}  // namespace

void expect_handed(const char* const* paths, const std::size_t* lengths, std::size_t count)
{
    if (count > MOST_HANDED_AHEAD)
        count = MOST_HANDED_AHEAD;
    std::size_t kept = 0;
    while (kept < ahead_count && kept < count && names(ahead[kept], paths[kept], lengths[kept]))
        ++kept;
    // Those no longer named are out of the walk ahead's sight before they
    // are let go of, which waits for their jobs while it goes on.
    Handed gone[MOST_HANDED_AHEAD];
    const std::size_t gone_count = ahead_count - kept;
    for (std::size_t i = 0; i < gone_count; ++i) {
        gone[i] = ahead[kept + i];
        ahead[kept + i] = {};
    }
    ahead_count = kept;
    for (std::size_t i = 0; i < gone_count; ++i)
        forget(&gone[i]);
    for (std::size_t i = kept; i < count && lengths[i] < PATH_MAX; ++i) {
        auto* path = static_cast<char*>(std::malloc(lengths[i] + 1));
        if (path == nullptr)
            return;
        std::memcpy(path, paths[i], lengths[i]);
        path[lengths[i]] = '\0';
        ahead[ahead_count++] = {path, nullptr, nullptr, false};
    }
}

std::size_t handed_gone_ahead()
{
    // Begun: an entry of it scanned, or its opening under way. One opened
    // with nothing of it scanned may still go, as a directory of a listing
    // may: the rank it goes to opens it again, and reads its records again.
    std::size_t last_begun = 0;
    for (std::size_t i = 0; i < ahead_count; ++i) {
        const Handed& handed = ahead[i];
        if (!handed.handed_in)
            break;
        const NativeDirectory* below = handed.slot->below;
        if (!done(&handed.slot->job) || (below != nullptr && below->first_ahead != nullptr))
            last_begun = i + 1;
    }
    return last_begun;
}

void let_go_of_handed_ahead()
{
    letting_go = true;
    let_go_of_handed_taken();
    for (std::size_t i = 0; i < ahead_count; ++i)
        let_go_of(&ahead[i]);
    letting_go = false;
}

void let_go_of_handed_taken()
{
    Handed handed = taking;
    taking = {};
    forget(&handed);
}

bool go_ahead_in_handed()
{
    if (letting_go)
        return true;
    for (std::size_t i = 0; i < ahead_count; ++i) {
        Handed* handed = &ahead[i];
        // One the walk ahead cannot take up, and those after it, are left
        // to the walk.
        if (handed->slot == nullptr && !prepare(handed))
            return true;
        Slot* slot = handed->slot;
        if (!handed->handed_in) {
            if (!slot->planned)
                return true;
            if (!room_in_flight())
                return false;
            submit(&slot->job, true);
            handed->handed_in = true;
            continue;
        }
        switch (go_below(slot)) {
        case Below::finished:
        case Below::waiting:
            continue;
        case Below::blocked:
            return true;
        case Below::full:
            return false;
        }
    }
    return true;
}

HandedAhead handed_queried_ahead(const char* path, const Lookup& lookup)
{
    if (lookup.parent != nullptr || ahead_count == 0)
        return HandedAhead::none;
    // Anything else taken up here, and the order expected no longer holds.
    if (!names(ahead[0], path, std::strlen(path))) {
        while (ahead_count > 0) {
            Handed handed = take_first();
            forget(&handed);
        }
        return HandedAhead::none;
    }
    let_go_of_handed_taken();
    taking = take_first();
    Slot* slot = taking.slot;
    if (slot != nullptr && taking.handed_in && slot->at == lookup.at
        && std::strcmp(slot->entry, lookup.name) == 0) {
        complete_slot(slot);
        if (slot->opened == Slot::Opened::directory && slot->open_error == 0
            && (slot->fd >= 0 || slot->below != nullptr))
            return HandedAhead::opened;
        // Its opening failed as the walk's would have, unless for want of
        // something a moment later may give (made again), or it was let go
        // of meanwhile.
        const bool failed = slot->opened == Slot::Opened::directory && slot->open_error != 0
            && !passing_failure(slot->open_error);
        let_go_of_handed_taken();
        return failed ? HandedAhead::failed : HandedAhead::none;
    }
    let_go_of_handed_taken();
    return HandedAhead::none;
}

Slot* handed_listed_ahead(const Lookup& lookup)
{
    Slot* slot = taking.slot;
    if (slot == nullptr)
        return nullptr;
    if (lookup.parent != nullptr || slot->at != lookup.at
        || std::strcmp(slot->entry, lookup.name) != 0 || !done(&slot->job)
        || slot->opened != Slot::Opened::directory || slot->open_error != 0
        || (slot->fd < 0 && slot->below == nullptr)) {
        let_go_of_handed_taken();
        return nullptr;
    }
    return slot;
}

}  // namespace host
