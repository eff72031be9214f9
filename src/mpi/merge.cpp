// SPDX-License-Identifier: MIT
// Rank 0's writing of the report: the units' output in the serial walk's
// order. It writes the root unit's records in order; at a HOLE it goes on
// with the unit handed away there, to its DONE, and then back to the unit
// it came from: a stack of units, the one being written on top (the
// cursor). What cannot be written yet is held, unit by unit. Lines go to
// descriptors 1 and 2 whole, as soon as their turn comes.
#include <mpi.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "mpi/mpi_layer.h"

namespace tuskel_mpi {

namespace {

// A unit's output as it came, not yet written.
struct Held {
    Unit unit;
    int owner;  // the rank walking it; -1 until it says so
    char* bytes;
    std::size_t size;
    std::size_t read;  // what has been written of it
    std::size_t room;
    Held* next;  // in its bucket
};

struct Bucket {
    Held* first;
};
Bucket* buckets = nullptr;
std::size_t bucket_count = 0;
std::size_t unit_count = 0;

Unit* stack = nullptr;
std::size_t depth = 0;
std::size_t stack_room = 0;

// The memory of what is held: the units' blocks, their buckets, the stack
// and the partial lines, as malloc has them; and the most it has been,
// with posted_held().
std::size_t memory = 0;
std::size_t most_held = 0;
bool said_behind = false;
bool over = false;
bool incomplete = false;

// The cursor as its owner was last told of it.
int told_rank = -1;
Unit told_unit = NO_UNIT;

// The end of a line not yet whole, for standard output and standard error.
struct Partial {
    char* bytes;
    std::size_t size;
    std::size_t room;
};
Partial partial[2] = {};
int write_error = 0;                // of standard output, the first
const char* output_name = nullptr;  // -o's file, which standard output is

void note_held()
{
    const std::size_t held = memory + posted_held();
    if (held > most_held)
        most_held = held;
}

void* grown(void* block, std::size_t size)
{
    memory -= block_memory(block);
    void* bigger = std::realloc(block, size);
    if (bigger == nullptr)
        out_of_storage();
    memory += block_memory(bigger);
    note_held();
    return bigger;
}

void let_go(void* block)
{
    memory -= block_memory(block);
    std::free(block);
}

std::size_t bucket_of(Unit unit)
{
    return static_cast<std::size_t>(unit * 0x9E3779B97F4A7C15ULL >> 20) & (bucket_count - 1);
}

void rehash()
{
    const std::size_t old_count = bucket_count;
    Bucket* old = buckets;
    bucket_count = old_count == 0 ? 256 : 2 * old_count;
    buckets = static_cast<Bucket*>(std::calloc(bucket_count, sizeof(Bucket)));
    if (buckets == nullptr)
        out_of_storage();
    memory += block_memory(buckets);
    note_held();
    for (std::size_t i = 0; i < old_count; ++i) {
        while (Held* held = old[i].first) {
            old[i].first = held->next;
            const std::size_t at = bucket_of(held->unit);
            held->next = buckets[at].first;
            buckets[at].first = held;
        }
    }
    let_go(old);
}

Held* find(Unit unit, bool make)
{
    if (bucket_count != 0)
        for (Held* held = buckets[bucket_of(unit)].first; held != nullptr; held = held->next)
            if (held->unit == unit)
                return held;
    if (!make)
        return nullptr;
    if (unit_count >= bucket_count)
        rehash();
    auto* held = static_cast<Held*>(std::calloc(1, sizeof(Held)));
    if (held == nullptr)
        out_of_storage();
    memory += block_memory(held);
    note_held();
    held->unit = unit;
    held->owner = -1;
    const std::size_t at = bucket_of(unit);
    held->next = buckets[at].first;
    buckets[at].first = held;
    ++unit_count;
    return held;
}

void forget(Held* gone)
{
    Held** link = &buckets[bucket_of(gone->unit)].first;
    while (*link != gone)
        link = &(*link)->next;
    *link = gone->next;
    --unit_count;
    let_go(gone->bytes);
    let_go(gone);
}

void write_all(int fd, const char* bytes, std::size_t size)
{
    if (fd == STDOUT_FILENO && write_error != 0)
        return;
    while (size != 0) {
        const ssize_t wrote = write(fd, bytes, size);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            // Lost: said at the end, as tuskel says it. Standard error has
            // nowhere else to go.
            if (fd == STDOUT_FILENO)
                write_error = wrote < 0 ? errno : EIO;
            return;
        }
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
}

void keep(Partial& rest, const char* bytes, std::size_t size)
{
    if (rest.size + size > rest.room) {
        rest.room = rest.size + size + 256;
        rest.bytes = static_cast<char*>(grown(rest.bytes, rest.room));
    }
    std::memcpy(rest.bytes + rest.size, bytes, size);
    rest.size += size;
}

// Writes the lines that bytes complete, each line in one call where it
// can; keeps the rest for later.
void write_lines(int stream, const char* bytes, std::size_t size)
{
    Partial& rest = partial[stream];
    const int fd = stream == 0 ? STDOUT_FILENO : STDERR_FILENO;
    const void* newline = size != 0 ? memrchr(bytes, '\n', size) : nullptr;
    const std::size_t whole = newline != nullptr
        ? static_cast<std::size_t>(static_cast<const char*>(newline) - bytes) + 1
        : 0;
    if (whole != 0 && rest.size != 0) {
        keep(rest, bytes, whole);
        write_all(fd, rest.bytes, rest.size);
        rest.size = 0;
    } else if (whole != 0) {
        write_all(fd, bytes, whole);
    }
    if (whole != size)
        keep(rest, bytes + whole, size - whole);
}

void write_partial_lines()
{
    for (int stream = 0; stream < 2; ++stream) {
        write_all(stream == 0 ? STDOUT_FILENO : STDERR_FILENO, partial[stream].bytes,
            partial[stream].size);
        partial[stream].size = 0;
    }
}

// Tells the rank that walks the unit on top that rank 0 writes its output
// now, and the rank told before that it no longer does.
void tell_cursor()
{
    const Unit unit = depth != 0 ? stack[depth - 1] : NO_UNIT;
    const Held* held = unit != NO_UNIT ? find(unit, false) : nullptr;
    const int owner = held != nullptr ? held->owner : -1;
    if (owner == told_rank && unit == told_unit)
        return;
    if (told_rank > 0 && told_rank != owner) {
        const Unit none = NO_UNIT;
        post(told_rank, CURSOR, &none, sizeof none);
    }
    if (owner > 0)
        post(owner, CURSOR, &unit, sizeof unit);
    told_rank = owner;
    told_unit = unit;
}

void tell_behind()
{
    const std::size_t held = memory + posted_held();
    const bool behind = said_behind ? held > MOST_HELD / 2 : held > MOST_HELD;
    if (behind == said_behind)
        return;
    said_behind = behind;
    const unsigned char word = behind ? 1 : 0;
    for (int other = 1; other < ranks; ++other)
        post(other, BEHIND, &word, 1);
}

void push(Unit unit)
{
    if (depth == stack_room) {
        stack_room = stack_room == 0 ? 64 : 2 * stack_room;
        stack = static_cast<Unit*>(grown(stack, stack_room * sizeof(Unit)));
    }
    stack[depth++] = unit;
}

// The storage check failed in the walk, here in its order: everything
// before it is out, and so is its report; the job ends as tuskel would.
[[noreturn]] void end_fatally()
{
    write_partial_lines();
    // No word of a run ended early: this is its proper end.
    std::signal(SIGTERM, SIG_DFL);
    MPI_Abort(MPI_COMM_WORLD, 255);
    std::_Exit(255);
}

// Writes what can be written now.
void write_what_can()
{
    while (!over && depth != 0) {
        Held* held = find(stack[depth - 1], false);
        if (held == nullptr || held->size - held->read < RECORD_HEADER)
            return;
        const auto* header = reinterpret_cast<const unsigned char*>(held->bytes + held->read);
        const std::size_t length = header[1] | std::size_t{header[2]} << 8
            | std::size_t{header[3]} << 16 | std::size_t{header[4]} << 24;
        if (held->size - held->read - RECORD_HEADER < length)
            return;
        const char* payload = held->bytes + held->read + RECORD_HEADER;
        held->read += RECORD_HEADER + length;
        switch (header[0]) {
        case OUT:
            write_lines(0, payload, length);
            break;
        case ERR:
            write_lines(1, payload, length);
            break;
        case HOLE: {
            Unit unit = 0;
            std::memcpy(&unit, payload, sizeof unit);
            push(unit);
            break;
        }
        case DONE:
            incomplete = incomplete || payload[0] != 0;
            forget(held);
            --depth;
            over = depth == 0;
            continue;
        case FATAL:
            end_fatally();
        default:
            break;
        }
        if (held->read == held->size) {
            held->read = 0;
            held->size = 0;
            if (held->room > CHUNK) {
                let_go(held->bytes);
                held->bytes = nullptr;
                held->room = 0;
            }
        } else if (held->read > held->room / 2) {
            std::memmove(held->bytes, held->bytes + held->read, held->size - held->read);
            held->size -= held->read;
            held->read = 0;
        }
    }
}

// Writes what can be written now, and then tells the owner of the unit
// it stops at: only that unit's owner needs to know. Telling each owner on
// the way would post a message for every unit passed, each holding MPI's
// storage of a send until taken, none of it counted.
void merge()
{
    write_what_can();
    tell_cursor();
}

void take(int from, Unit unit, const char* bytes, std::size_t size)
{
    Held* held = find(unit, true);
    if (held->owner < 0) {
        held->owner = from;
        if (depth != 0 && stack[depth - 1] == unit)
            tell_cursor();
    }
    if (size != 0) {
        if (held->size + size > held->room) {
            const std::size_t room = room_for(held->room, held->size + size);
            held->bytes = static_cast<char*>(grown(held->bytes, room));
            held->room = room;
        }
        std::memcpy(held->bytes + held->size, bytes, size);
        held->size += size;
        merge();
    }
    tell_behind();
}

}  // namespace

void start_merge()
{
    push(ROOT_UNIT);
}

void take_output(int from, const char* message, std::size_t size)
{
    Unit unit = 0;
    std::memcpy(&unit, message, sizeof unit);
    take(from, unit, message + sizeof unit, size - sizeof unit);
}

void take_own_output(Unit unit, const char* bytes, std::size_t size)
{
    take(0, unit, bytes, size);
}

void name_output(const char* name)
{
    output_name = name;
}

bool merge_over()
{
    return over;
}

std::size_t merge_most_held()
{
    return most_held;
}

bool merge_behind()
{
    return said_behind && (depth == 0 || stack[depth - 1] != current_unit());
}

int end_merge()
{
    write_partial_lines();
    // A file's last writes may fail only as it is closed (on a network file
    // system, say).
    if (output_name != nullptr && close(STDOUT_FILENO) != 0 && write_error == 0)
        write_error = errno;
    if (write_error != 0) {
        char line[4200];
        const int length = std::snprintf(line, sizeof line, "Error writing %s: %s\n",
            output_name != nullptr ? output_name : "standard output", std::strerror(write_error));
        if (length > 0)
            write_all(STDERR_FILENO, line, std::strlen(line));
    }
    return incomplete || write_error != 0 ? 1 : 0;
}

}  // namespace tuskel_mpi
