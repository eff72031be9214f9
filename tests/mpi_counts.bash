# SPDX-License-Identifier: MIT
# Shared by the tests of tuskel-mpi: what its ranks say of themselves.

# Fails unless each of the $1 ranks that said their counts (TUSKEL_MPI_COUNTS=1,
# in err) stayed within 16 MiB of its resident size once MPI had started. In
# a sanitizer build the sanitizer's own memory (its shadow of every byte, the
# freed blocks it keeps back) is most of what is resident: there only every
# rank's counts are required.
every_rank_within_16_mib() {
    local bound=16384
    [ -z "${SANITIZED:-}" ] || bound=
    awk -v ranks="$1" -v bound="$bound" '
        / resident [0-9]+ KiB at start and [0-9]+ KiB at most$/ {
            seen++
            start = $(NF - 8); most = $(NF - 3)
            print $0 " (" most - start " KiB above)"
            if (bound != "" && most - start > bound + 0) failed = 1
        }
        END { exit (seen != ranks || failed) }' err
}
