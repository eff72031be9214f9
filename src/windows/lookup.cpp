// SPDX-License-Identifier: MIT
// Which path the system is given for each of the walker's paths.
//
// Windows rewrites a path before it opens it: a device name anywhere in its
// last part (nul, aux.c, con) names the device, trailing dots and spaces
// are dropped, and "." parts are folded. That is what a user who types a
// path expects, so arguments are used as given. An entry that a listing
// delivered is named instead through its directory's absolute path in the
// \\?\ form, which the system takes as it stands, and the name as it was
// listed: so "nul", "trail." and "..." name the files that were listed.
// A listed name is never taken for a pattern; an argument with a wildcard
// in it names nothing.
#include <cstring>

#include "windows_host.h"

namespace host {

bool verbatim(const wchar_t* path)
{
    return path[0] == L'\\' && path[1] == L'\\' && (path[2] == L'?' || path[2] == L'.')
        && path[3] == L'\\';
}

namespace {

bool separator(char unit)
{
    return unit == '\\' || unit == '/';
}

// Whether a path begins with \\?\ or \\.\ with either separator in any
// place (//?/, \\./): the system takes each as that prefix.
bool device_prefix(const char* path)
{
    return separator(path[0]) && separator(path[1]) && (path[2] == '?' || path[2] == '.')
        && separator(path[3]);
}

}  // namespace

SystemPath system_path(const char* path)
{
    // Every path the limit lets through fits; it is refused, not cut short,
    // where it does not.
    static wchar_t given[MAX_PATH];
    if (!to_utf16(path, given, MAX_PATH))
        return {nullptr, false};
    const char* name = nullptr;
    if (NativeDirectory* parent = native_parent(path, &name))
        return {entry_path(parent), true};
    // In an argument, a wildcard would make a pattern of the path, not the
    // name of one file; the "?" of a prefix is none.
    if (std::strpbrk(path + (device_prefix(path) ? 4 : 0), "*?") != nullptr)
        return {nullptr, false};
    return {given, verbatim(given)};
}

}  // namespace host
