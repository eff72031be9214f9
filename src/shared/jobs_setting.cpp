// SPDX-License-Identifier: MIT
// TUSKEL_JOBS, read once at start.
#include <cstdio>
#include <cstdlib>

#include "shared/jobs_setting.h"

namespace host {

bool jobs_setting_valid(bool say)
{
    const char* text = std::getenv("TUSKEL_JOBS");
    if (text == nullptr)
        return true;
    // Decimal digits only: a sign, a space or a suffix is a mistake to be
    // told, not a number to be guessed at.
    for (const char* digit = text; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9') {
            if (say)
                std::fprintf(
                    stderr, "Error in TUSKEL_JOBS: \"%s\" is not a number of jobs\n", text);
            return false;
        }
    }
    return true;
}

unsigned jobs_setting()
{
    if (!jobs_setting_valid(true))
        std::exit(2);
    const char* text = std::getenv("TUSKEL_JOBS");
    if (text == nullptr || *text == '\0')
        return 0;
    unsigned jobs = 0;
    for (const char* digit = text; *digit != '\0' && jobs < MOST_JOBS; ++digit)
        jobs = jobs * 10 + static_cast<unsigned>(*digit - '0');
    return jobs < MOST_JOBS ? jobs : MOST_JOBS;
}

}  // namespace host
