// SPDX-License-Identifier: MIT
// Text between the walker and Windows: its UTF-8 paths in the UTF-16 of the
// system's calls and back, and the system's words for an error.
#include <cstdio>
#include <windows.h>

#include "windows_host.h"

namespace host {

bool to_utf16(const char* text, wchar_t* into, int units)
{
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, into, units) != 0;
}

bool to_utf8(const wchar_t* text, char* into, int bytes)
{
    return WideCharToMultiByte(CP_UTF8, 0, text, -1, into, bytes, nullptr, nullptr) != 0;
}

namespace {

bool line_end(wchar_t unit)
{
    return unit == L'\r' || unit == L'\n' || unit == L' ';
}

}  // namespace

const char* reason(DWORD error)
{
    static wchar_t wide[256];
    static char words[3 * sizeof wide / sizeof wide[0]];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, wide, sizeof wide / sizeof wide[0], nullptr);
    while (length > 0 && line_end(wide[length - 1]))
        --length;
    wide[length] = L'\0';
    if (length == 0 || !to_utf8(wide, words, sizeof words))
        std::snprintf(words, sizeof words, "error %lu", error);
    return words;
}

}  // namespace host
