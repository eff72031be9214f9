// SPDX-License-Identifier: MIT
/* Preloaded into a rank of an MPI job: the rank whose number (Open MPI's
   OMPI_COMM_WORLD_RANK) is DIE_IN_FINALIZE is killed (SIGKILL) as it calls
   MPI_Finalize, that is once its part of the job is done; every other
   rank's MPI_Finalize is the library's. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

int MPI_Finalize(void)
{
    const char* dying = getenv("DIE_IN_FINALIZE");
    const char* rank = getenv("OMPI_COMM_WORLD_RANK");
    if (dying != NULL && rank != NULL && strcmp(dying, rank) == 0)
        raise(SIGKILL);
    int (*finalize)(void) = (int (*)(void))dlsym(RTLD_NEXT, "MPI_Finalize");
    return finalize != NULL ? finalize() : 1;
}
