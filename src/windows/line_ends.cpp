// SPDX-License-Identifier: MIT
// The report's line ends on Windows.
//
// Standard output is a text stream there, whose lines end in CR LF: the C
// runtime makes every LF it writes CR LF. A name may hold an LF of its own
// (one that another system wrote), which is a byte of the path and is to
// reach the report as it stands. So standard output is written untranslated,
// and each of its formatted writes has the LFs of its format, which end its
// lines, made CR LF, while those of the text it is given stay LF. Every
// formatted write of the program goes through here: the link puts this
// function in the place of the C library's (-Wl,--wrap).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>

#include "windows_host.h"

extern "C" {

// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the linker's names
int __real___mingw_vfprintf(FILE* stream, const char* format, va_list arguments);

int __wrap___mingw_vfprintf(FILE* stream, const char* format, va_list arguments)
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
{
    if (stream != stdout)
        return __real___mingw_vfprintf(stream, format, arguments);
    // The program's formats are short; a longer one is given room of its own.
    char room[256];
    const std::size_t length = std::strlen(format);
    char* with_returns
        = 2 * length < sizeof room ? room : static_cast<char*>(std::malloc(2 * length + 1));
    // Without it, the lines are written all the same, ended by LF alone.
    if (with_returns == nullptr)
        return __real___mingw_vfprintf(stream, format, arguments);
    char* end = with_returns;
    for (const char* unit = format; *unit != '\0'; ++unit) {
        if (*unit == '\n')
            *end++ = '\r';
        *end++ = *unit;
    }
    *end = '\0';
    const int written = __real___mingw_vfprintf(stream, with_returns, arguments);
    if (with_returns != room)
        std::free(with_returns);
    return written;
}

}  // extern "C"

namespace host {

void write_line_ends_alone()
{
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace host
