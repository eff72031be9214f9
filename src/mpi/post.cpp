// SPDX-License-Identifier: MIT
// Every message a rank sends but its output (output.cpp): sent without
// waiting, so that no rank ever waits on a peer that may be sending to it
// at the same time, and in synchronous mode, so that a message counts as
// sent only once its peer has taken it: the job ends once every rank has
// stopped and every message has been taken (work.cpp's end_messages).
#include <mpi.h>

#include <cstdlib>
#include <cstring>

#include "mpi/mpi_layer.h"

namespace tuskel_mpi {

namespace {

// A message on its way, freed once taken.
struct Posted {
    MPI_Request request;
    char* message;
    std::size_t size;
    Posted* next;
};
Posted* posted = nullptr;
std::size_t posted_memory = 0;

}  // namespace

void post_owned(int to, Tag tag, char* message, std::size_t size)
{
    auto* one = static_cast<Posted*>(std::malloc(sizeof(Posted)));
    if (one == nullptr)
        out_of_storage();
    one->message = message;
    one->size = size;
    one->next = posted;
    posted = one;
    posted_memory += sizeof(Posted) + size;
    MPI_Issend(message, static_cast<int>(size), MPI_BYTE, to, tag, MPI_COMM_WORLD, &one->request);
}

void post(int to, Tag tag, const void* data, std::size_t size)
{
    char* message = nullptr;
    if (size != 0) {
        message = static_cast<char*>(std::malloc(size));
        if (message == nullptr)
            out_of_storage();
        std::memcpy(message, data, size);
    }
    post_owned(to, tag, message, size);
}

bool reap_posted()
{
    for (Posted** link = &posted; *link != nullptr;) {
        Posted* one = *link;
        int finished = 0;
        MPI_Test(&one->request, &finished, MPI_STATUS_IGNORE);
        if (finished == 0) {
            link = &one->next;
            continue;
        }
        *link = one->next;
        posted_memory -= sizeof(Posted) + one->size;
        std::free(one->message);
        std::free(one);
    }
    return posted != nullptr;
}

std::size_t posted_held()
{
    return posted_memory;
}

}  // namespace tuskel_mpi
