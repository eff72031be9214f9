// SPDX-License-Identifier: MIT
// tuskel-mpi: the walk of tuskel shared by the ranks of an MPI job, with
// tuskel's report. Run as `mpirun -q -n N tuskel-mpi [-o FILE] PATH...`.
//
// The walker is src/tuskel.cpp itself, unchanged: the build compiles it
// for this program with -Dmain=tuskel_walk (CMakeLists.txt), so that its
// main is called here, once for the command line on rank 0 and once for
// each directory handed to a rank.
#include <mpi.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

#include "mpi/mpi_layer.h"
#include "shared/jobs_setting.h"

namespace tuskel_mpi {

int rank = 0;
int ranks = 1;
volatile std::sig_atomic_t report_status = -1;
std::uint64_t resident_at_start = 0;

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

void say(const char* text)
{
    const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    static_cast<void>(ignored);
}

// Rank 0 is ended from outside (mpirun passes on SIGINT and SIGTERM, and
// sends SIGTERM once another rank has died) before its report is whole:
// what it wrote is a prefix of the report, and it says so. Once the report
// is whole, it ends with the report's status, and nothing more is said.
extern "C" void on_ending(int /*signal*/)
{
    if (tuskel_mpi::report_status >= 0)
        _exit(tuskel_mpi::report_status);
    say("tuskel-mpi: the run was ended before the walk was done: the report is incomplete\n");
    _exit(1);
}

void take_ending_signals(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

// Whether this process may be rank 0, before MPI says: the launchers'
// variables for the rank, where there is one.
bool maybe_rank_0()
{
    for (const char* name : {"OMPI_COMM_WORLD_RANK", "PMIX_RANK", "PMI_RANK"}) {
        const char* value = std::getenv(name);
        if (value != nullptr)
            return std::strcmp(value, "0") == 0;
    }
    return true;
}

// The command line: options, then the paths. Null when it is refused
// (said on rank 0's standard error).
struct Options {
    const char* output;  // -o FILE, or null
    int first_path;
};

bool refuse(const char* what, const char* option)
{
    if (tuskel_mpi::rank == 0) {
        say("tuskel-mpi: ");
        say(what);
        say(option);
        say("\nusage: mpirun -q [-n ranks] tuskel-mpi [-o FILE | --output=FILE] [--] [path ...]\n");
    }
    return false;
}

bool read_options(int argc, const char* const argv[], Options* options)
{
    *options = {nullptr, argc};
    int i = 1;
    for (; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--") == 0) {
            ++i;
            break;
        }
        if (argument[0] != '-' || argument[1] == '\0')
            break;
        const char* file = nullptr;
        if (std::strcmp(argument, "-o") == 0 || std::strcmp(argument, "--output") == 0) {
            if (i + 1 == argc)
                return refuse("a file name must follow ", argument);
            file = argv[++i];
        } else if (std::strncmp(argument, "--output=", 9) == 0) {
            file = argument + 9;
        } else if (std::strncmp(argument, "-o", 2) == 0) {
            file = argument + 2;
        } else {
            return refuse("unknown option ", argument);
        }
        if (file[0] == '\0')
            return refuse("an empty file name for ", argument);
        options->output = file;
    }
    options->first_path = i;
    return true;
}

// Rank 0 writes the report into the file named: opened (emptied, or made)
// before the walk, in place of standard output. 0 or the open's errno.
int open_output(const char* name)
{
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    if (fd != STDOUT_FILENO) {
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    tuskel_mpi::name_output(name);
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    // From the very start: a rank that dies makes mpirun end the others.
    if (maybe_rank_0())
        take_ending_signals(on_ending);
    int provided = 0;
    MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided);
    MPI_Comm_rank(MPI_COMM_WORLD, &tuskel_mpi::rank);
    MPI_Comm_size(MPI_COMM_WORLD, &tuskel_mpi::ranks);
    if (tuskel_mpi::rank != 0)
        take_ending_signals(SIG_DFL);
    tuskel_mpi::resident_at_start = tuskel_mpi::status_kib("VmRSS");
    // Every rank reads the same command line, so every rank refuses it alike.
    Options options{};
    if (!read_options(argc, argv, &options)) {
        tuskel_mpi::report_status = 2;
        MPI_Finalize();
        return 2;
    }
    // A bad TUSKEL_JOBS is refused before anything, once, by the lowest rank
    // that has it (every rank has the same, unless mpirun was told otherwise).
    int first_refusing = host::jobs_setting_valid(false) ? tuskel_mpi::ranks : tuskel_mpi::rank;
    MPI_Allreduce(MPI_IN_PLACE, &first_refusing, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (first_refusing < tuskel_mpi::ranks) {
        if (first_refusing == tuskel_mpi::rank)
            host::jobs_setting_valid(true);
        tuskel_mpi::report_status = 2;
        MPI_Finalize();
        return 2;
    }
    // The file for the report, opened before anything is visited.
    int output_error = 0;
    if (tuskel_mpi::rank == 0 && options.output != nullptr) {
        output_error = open_output(options.output);
        if (output_error != 0) {
            char line[4200];
            std::snprintf(line, sizeof line, "Error writing %s: %s\n", options.output,
                std::strerror(output_error));
            say(line);
        }
    }
    MPI_Bcast(&output_error, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (output_error != 0) {
        tuskel_mpi::report_status = 1;
        MPI_Finalize();
        return 1;
    }
    // The walk ahead runs threads of its own, which make no MPI call; an MPI
    // library that cannot have other threads beside it gets the serial walk.
    if (provided < MPI_THREAD_FUNNELED)
        setenv("TUSKEL_JOBS", "1", 1);
    if (tuskel_mpi::rank == 0)
        tuskel_mpi::start_merge();
    tuskel_mpi::replace_streams();
    // Every rank takes the progress signals before any walk.
    tuskel_mpi::start_host_once();
    // The walker's command line: the program's name and the paths.
    argv[options.first_path - 1] = argv[0];
    tuskel_mpi::walk_root(argc - options.first_path + 1, argv + options.first_path - 1);
    tuskel_mpi::idle();
    if (tuskel_mpi::rank == 0)
        tuskel_mpi::report_status = tuskel_mpi::end_merge();
    tuskel_mpi::finish();
    MPI_Finalize();
    return tuskel_mpi::rank == 0 ? tuskel_mpi::report_status : 0;
}
