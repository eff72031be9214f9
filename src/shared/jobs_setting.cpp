// SPDX-License-Identifier: MIT
// TUSKEL_JOBS, read once at start.
#include <cstdio>
#include <cstdlib>

#include "shared/jobs_setting.h"

namespace host {

unsigned jobs_setting()
{
    const char* text = std::getenv("TUSKEL_JOBS");
    if (text == nullptr || *text == '\0')
        return 0;
    // Decimal digits only: a sign, a space or a suffix is a mistake to be
    // told, not a number to be guessed at.
    unsigned jobs = 0;
    for (const char* digit = text; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9') {
            std::fprintf(stderr, "Error in TUSKEL_JOBS: \"%s\" is not a number of jobs\n", text);
            std::exit(2);
        }
        if (jobs < MOST_JOBS)
            jobs = jobs * 10 + static_cast<unsigned>(*digit - '0');
    }
    return jobs < MOST_JOBS ? jobs : MOST_JOBS;
}

}  // namespace host
