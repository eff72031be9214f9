// SPDX-License-Identifier: MIT
// The host's start and its failed check, for tuskel-mpi: the walker's main
// runs once for each unit, so the process is readied once; and a failed
// check is said in the walk's order, then ends the whole job.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host.h"
#include "mpi/mpi_layer.h"
#include "posix/posix_host.h"

namespace tuskel_mpi {

std::uint64_t status_kib(const char* field)
{
    FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr)
        return 0;
    const std::size_t length = std::strlen(field);
    char line[256];
    std::uint64_t kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            kib = std::strtoull(line + length + 1, nullptr, 10);
            break;
        }
    std::fclose(status);
    return kib;
}

void start_host_once()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    host::ready_process();
}

}  // namespace tuskel_mpi

namespace host {

void start()
{
    tuskel_mpi::start_host_once();
}

void assertion_failed(const char* file, int line, const char* expression)
{
    // The report tuskel gives, in the unit's output: rank 0 writes it when
    // its turn comes, after everything before it, and then ends the job
    // with status 255.
    std::fprintf(stderr, "Assertion failed at %s line %d: %s\n", file, line, expression);
    static const char abort_report[] = "Exiting due to signal SIGABRT\r\n";
    tuskel_mpi::add_record(tuskel_mpi::ERR, abort_report, sizeof abort_report - 1);
    tuskel_mpi::add_record(tuskel_mpi::FATAL, nullptr, 0);
    tuskel_mpi::wait_for_the_end();
}

}  // namespace host
