// SPDX-License-Identifier: MIT
// What the Windows tests need done from inside wine:
//   helper hold PATH          hold PATH open, sharing nothing, until standard
//                             input ends; says "held" once it does
//   helper pipe NAME          serve the pipe NAME and never write to it, until
//                             standard input ends; says "ready", then
//                             "connected" once a client has opened it
//   helper attributes PATH N  set PATH's attributes to N (hexadecimal)
//   helper short DIRECTORY    print each entry's short name, a tab and its
//                             name, a line each
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

namespace {

int fail(const char* what)
{
    std::fprintf(stderr, "helper: %s failed with error %lu\n", what, GetLastError());
    return 1;
}

void say(const char* word)
{
    std::printf("%s\n", word);
    std::fflush(stdout);
}

void wait_for_end_of_input()
{
    char buffer[64];
    DWORD got;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) != 0
        && got != 0) { }
}

int hold(const char* path)
{
    const HANDLE file = CreateFileA(
        path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return fail("CreateFileA");
    say("held");
    wait_for_end_of_input();
    CloseHandle(file);
    return 0;
}

int serve_pipe(const char* name)
{
    const HANDLE pipe = CreateNamedPipeA(
        name, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return fail("CreateNamedPipeA");
    say("ready");
    if (ConnectNamedPipe(pipe, nullptr) == 0 && GetLastError() != ERROR_PIPE_CONNECTED)
        return fail("ConnectNamedPipe");
    say("connected");
    wait_for_end_of_input();
    CloseHandle(pipe);
    return 0;
}

int set_attributes(const char* path, const char* value)
{
    const auto attributes = static_cast<DWORD>(std::strtoul(value, nullptr, 16));
    return SetFileAttributesA(path, attributes) != 0 ? 0 : fail("SetFileAttributesA");
}

int short_names(const char* directory)
{
    char pattern[MAX_PATH];
    std::snprintf(pattern, sizeof pattern, "%s\\*", directory);
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return fail("FindFirstFileA");
    do
        std::printf("%s\t%s\n", found.cAlternateFileName, found.cFileName);
    while (FindNextFileA(search, &found) != 0);
    FindClose(search);
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0)
        return hold(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "pipe") == 0)
        return serve_pipe(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "attributes") == 0)
        return set_attributes(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "short") == 0)
        return short_names(argv[2]);
    std::fprintf(
        stderr, "usage: helper hold PATH | pipe NAME | attributes PATH HEX | short DIRECTORY\n");
    return 2;
}
