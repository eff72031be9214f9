// SPDX-License-Identifier: MIT
// Every rank's output: stdout and stderr are streams into the output of
// the unit being walked, each write a record tagged with its stream, in
// the order written. Rank 0 takes its own units' output at once; every
// other rank sends it to rank 0 in messages, a few at a time in flight
// (synchronous sends: one is done once rank 0 has taken it), and holds it
// back while rank 0 is behind, unless it is the output rank 0 writes now.
// What a rank holds is bounded by the memory it takes (must_hold_back).
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <unistd.h>

#include "mpi/mpi_layer.h"
#include "shared/progress.h"

namespace tuskel_mpi {

namespace {

// One unit's output not sent yet, in the order this rank walked them.
struct Output {
    Unit unit;
    char* bytes;
    std::size_t size;
    std::size_t sent;
    std::size_t room;
    bool done;  // its DONE record is in
    Output* next;
};

Output* oldest = nullptr;
Output* newest = nullptr;  // the last in the queue: the current unit's, while there is one
Unit current = NO_UNIT;
std::size_t unsent = 0;
std::size_t memory = 0;       // the blocks of the queue, as malloc has them
std::size_t most_memory = 0;  // the most memory and posted_held() have been

void note_held()
{
    const std::size_t held = memory + posted_held();
    if (held > most_memory)
        most_memory = held;
}

Unit cursor = NO_UNIT;
bool behind = false;

struct InFlight {
    MPI_Request request = MPI_REQUEST_NULL;
    char message[sizeof(Unit) + CHUNK];
};
InFlight in_flight[CHUNKS_IN_FLIGHT];

// The cookies of the two streams.
Record standard_output = OUT;
Record standard_error = ERR;

void append(Output* output, const void* data, std::size_t size)
{
    if (output->size + size > output->room) {
        const std::size_t room = room_for(output->room, output->size + size);
        memory -= block_memory(output->bytes);
        auto* bytes = static_cast<char*>(std::realloc(output->bytes, room));
        if (bytes == nullptr)
            out_of_storage();
        output->bytes = bytes;
        output->room = room;
        memory += block_memory(bytes);
        note_held();
    }
    std::memcpy(output->bytes + output->size, data, size);
    output->size += size;
    unsent += size;
}

// Lets go of a unit's buffer, all of it sent.
void release_bytes(Output* output)
{
    memory -= block_memory(output->bytes);
    std::free(output->bytes);
    output->bytes = nullptr;
    output->room = 0;
    output->size = 0;
    output->sent = 0;
}

// Written outside any unit (at exit, say): to the rank's own descriptor.
void write_directly(int fd, const char* data, std::size_t size)
{
    while (size != 0) {
        const ssize_t wrote = write(fd, data, size);
        if (wrote <= 0)
            return;
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
}

ssize_t write_record(void* cookie, const char* data, std::size_t size)
{
    const Record kind = *static_cast<Record*>(cookie);
    if (current == NO_UNIT)
        write_directly(kind == OUT ? STDOUT_FILENO : STDERR_FILENO, data, size);
    else
        add_record(kind, data, size);
    return static_cast<ssize_t>(size);
}

FILE* record_stream(Record* kind)
{
    const cookie_io_functions_t calls = {nullptr, write_record, nullptr, nullptr};
    FILE* stream = fopencookie(kind, "w", calls);
    if (stream == nullptr)
        out_of_storage();
    // Unbuffered: each write becomes a record at once, in the order of the
    // two streams' writes, and within the unit it was made in.
    setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

bool sendable(const Output* output, bool everything)
{
    return everything || !behind || output->unit == cursor;
}

// Lets go of the sends rank 0 has taken; whether any is still in flight.
bool sends_in_flight()
{
    bool any = false;
    for (InFlight& send : in_flight) {
        if (send.request == MPI_REQUEST_NULL)
            continue;
        int finished = 0;
        MPI_Test(&send.request, &finished, MPI_STATUS_IGNORE);
        any = any || finished == 0;
    }
    return any;
}

InFlight* free_send()
{
    InFlight* send = std::find_if(std::begin(in_flight), std::end(in_flight),
        [](const InFlight& one) { return one.request == MPI_REQUEST_NULL; });
    return send != std::end(in_flight) ? send : nullptr;
}

// Sends as much of the output as may go now.
void send_some(bool everything)
{
    sends_in_flight();
    Output* previous = nullptr;
    for (Output* output = oldest; output != nullptr;) {
        if (!sendable(output, everything)) {
            previous = output;
            output = output->next;
            continue;
        }
        InFlight* send = nullptr;
        while (output->sent < output->size && (send = free_send()) != nullptr) {
            std::size_t size = output->size - output->sent;
            if (size > CHUNK)
                size = CHUNK;
            std::memcpy(send->message, &output->unit, sizeof(Unit));
            std::memcpy(send->message + sizeof(Unit), output->bytes + output->sent, size);
            MPI_Issend(send->message, static_cast<int>(sizeof(Unit) + size), MPI_BYTE, 0, OUTPUT,
                MPI_COMM_WORLD, &send->request);
            output->sent += size;
            unsent -= size;
        }
        if (output->sent < output->size) {
            // What has gone makes room for what comes.
            if (output->sent >= output->size / 2) {
                std::memmove(
                    output->bytes, output->bytes + output->sent, output->size - output->sent);
                output->size -= output->sent;
                output->sent = 0;
            }
            return;
        }
        Output* following = output->next;
        if (output->done) {
            if (previous != nullptr)
                previous->next = following;
            else
                oldest = following;
            if (newest == output)
                newest = previous;
            release_bytes(output);
            memory -= block_memory(output);
            std::free(output);
        } else {
            release_bytes(output);
            previous = output;
        }
        output = following;
    }
}

}  // namespace

void replace_streams()
{
    // The rank's own standard error, for the progress line, which is no
    // part of the report.
    const int own_error = dup(STDERR_FILENO);
    FILE* progress = own_error >= 0 ? fdopen(own_error, "w") : nullptr;
    if (progress == nullptr)
        out_of_storage();
    setvbuf(progress, nullptr, _IONBF, 0);
    host::progress::line_output = progress;
    // glibc lets the standard streams be assigned.
    stdout = record_stream(&standard_output);
    stderr = record_stream(&standard_error);
}

void begin_unit(Unit unit)
{
    current = unit;
    if (rank == 0) {
        take_own_output(unit, nullptr, 0);
        return;
    }
    auto* output = static_cast<Output*>(std::calloc(1, sizeof(Output)));
    if (output == nullptr)
        out_of_storage();
    output->unit = unit;
    memory += block_memory(output);
    if (newest != nullptr)
        newest->next = output;
    else
        oldest = output;
    newest = output;
    // Rank 0 learns at once who walks the unit, whatever is held back.
    post(0, OUTPUT, &unit, sizeof unit);
    note_held();
}

Unit current_unit()
{
    return current;
}

void add_record(Record kind, const void* data, std::size_t size)
{
    unsigned char header[RECORD_HEADER]
        = {kind, static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
            static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
    if (rank == 0) {
        take_own_output(current, reinterpret_cast<const char*>(header), sizeof header);
        take_own_output(current, static_cast<const char*>(data), size);
        return;
    }
    append(newest, header, sizeof header);
    if (size != 0)
        append(newest, data, size);
}

void end_unit(bool incomplete)
{
    const unsigned char flag = incomplete ? 1 : 0;
    add_record(DONE, &flag, 1);
    if (rank != 0)
        newest->done = true;
    current = NO_UNIT;
    send_output(false);
}

void send_output(bool everything)
{
    if (rank == 0)
        return;
    send_some(everything);
    while (everything && (unsent != 0 || sends_in_flight())) {
        // Rank 0 takes every message it is sent, whatever it is doing.
        MPI_Request requests[CHUNKS_IN_FLIGHT];
        for (int i = 0; i < CHUNKS_IN_FLIGHT; ++i)
            requests[i] = in_flight[i].request;
        int finished = 0;
        MPI_Waitany(CHUNKS_IN_FLIGHT, requests, &finished, MPI_STATUS_IGNORE);
        if (finished != MPI_UNDEFINED)
            in_flight[finished].request = MPI_REQUEST_NULL;
        send_some(true);
    }
}

void cursor_is(Unit unit)
{
    cursor = unit;
}

void behind_is(bool rank_0_is_behind)
{
    behind = rank_0_is_behind;
}

bool rank_0_behind()
{
    return rank == 0 ? merge_behind() : behind;
}

bool must_hold_back()
{
    if (rank == 0)
        return merge_behind();
    if (memory + posted_held() <= MOST_HELD_BACK)
        return false;
    // Past the bound: output that cannot go yet waits for rank 0 to catch
    // up, which the walk of the unit it writes now never waits for; output
    // that can go waits for its sends, which rank 0 takes whatever it does.
    if (current == NO_UNIT || current != cursor)
        return true;
    return newest->size - newest->sent > MOST_HELD_BACK;
}

std::size_t output_most_held()
{
    return most_memory;
}

}  // namespace tuskel_mpi
