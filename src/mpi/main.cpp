// SPDX-License-Identifier: MIT
// tuskel-mpi: the walk of tuskel shared by the ranks of an MPI job, with
// tuskel's report. Run as `mpirun -q -n N tuskel-mpi PATH...`.
//
// The walker is src/tuskel.cpp itself, unchanged: the build compiles it
// for this program with -Dmain=tuskel_walk (CMakeLists.txt), so that its
// main is called here, once for the command line on rank 0 and once for
// each directory handed to a rank.
#include <mpi.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "mpi/mpi_layer.h"
#include "shared/jobs_setting.h"

namespace tuskel_mpi {

int rank = 0;
int ranks = 1;

void out_of_storage()
{
    static const char message[] = "tuskel-mpi: out of memory\n";
    const ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    static_cast<void>(ignored);
    MPI_Abort(MPI_COMM_WORLD, 1);
    std::_Exit(1);
}

}  // namespace tuskel_mpi

namespace {

// Rank 0 is ended from outside only when the job is ended before the walk
// is done (another rank died, mpirun was interrupted): what it wrote is a
// prefix of the report, and it says so.
extern "C" void on_ending(int /*signal*/)
{
    static const char message[]
        = "tuskel-mpi: the run was ended before the walk was done: the report is incomplete\n";
    const ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    static_cast<void>(ignored);
    _exit(1);
}

}  // namespace

int main(int argc, char* argv[])
{
    int provided = 0;
    MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided);
    MPI_Comm_rank(MPI_COMM_WORLD, &tuskel_mpi::rank);
    MPI_Comm_size(MPI_COMM_WORLD, &tuskel_mpi::ranks);
    // A bad TUSKEL_JOBS is refused before anything, once, by the lowest rank
    // that has it (every rank has the same, unless mpirun was told otherwise).
    int first_refusing = host::jobs_setting_valid(false) ? tuskel_mpi::ranks : tuskel_mpi::rank;
    MPI_Allreduce(MPI_IN_PLACE, &first_refusing, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (first_refusing < tuskel_mpi::ranks) {
        if (first_refusing == tuskel_mpi::rank)
            host::jobs_setting_valid(true);
        MPI_Finalize();
        return 2;
    }
    if (tuskel_mpi::rank == 0) {
        struct sigaction action = {};
        action.sa_handler = on_ending;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGHUP, &action, nullptr);
        tuskel_mpi::start_merge();
    }
    tuskel_mpi::replace_streams();
    // Every rank takes the progress signals before any walk.
    tuskel_mpi::start_host_once();
    tuskel_mpi::walk_root(argc, argv);
    tuskel_mpi::idle();
    const int status = tuskel_mpi::rank == 0 ? tuskel_mpi::end_merge() : 0;
    MPI_Finalize();
    return status;
}
