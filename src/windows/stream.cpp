// SPDX-License-Identifier: MIT
// The probe's stream on Windows: one handle and a position.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <windows.h>

#include "host.h"
#include "shared/output.h"
#include "windows/ahead.h"
#include "windows_host.h"

namespace host {

// The probe holds one stream at a time, so one is all there is. Positioning
// is only remembered; the read then asks for the bytes at that position in a
// single request.
struct Stream {
    HANDLE handle;     // INVALID_HANDLE_VALUE where the walk ahead read and closed it
    const char* path;  // the caller's, valid while the stream is open
    bool console;      // never read: the read would wait for someone to type
    // A read completes, and its failure is said; on a pipe or a device it
    // may wait for ever, and it is a best effort.
    bool disk;
    long position;
    Slot* ahead;               // what the walk ahead found, or null
    std::uint64_t timed_from;  // when the open in place began, where it is timed
};

namespace {

Stream the_stream;
bool stream_in_use = false;

}  // namespace

Stream* fopen(const char* path, const char* mode)
{
    if (stream_in_use || (std::strcmp(mode, "r") != 0 && std::strcmp(mode, "rb") != 0)) {
        errno = EINVAL;
        return nullptr;
    }
    const wchar_t* name = system_path(path).path;
    if (name == nullptr)
        return nullptr;
    const std::uint64_t timed_from = probe_timing();
    HANDLE handle = INVALID_HANDLE_VALUE;
    Slot* const ahead = opened_ahead(name, &handle);
    if (ahead == nullptr)
        // Overlapped, so that a read with nothing to give can be withdrawn.
        handle = CreateFileW(
            name, GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (ahead != nullptr ? !open_succeeded(ahead) : handle == INVALID_HANDLE_VALUE)
        return nullptr;
    // Only a file on a disk is closed ahead.
    const bool held = handle != INVALID_HANDLE_VALUE;
    DWORD console_mode;
    the_stream = {handle, path, held && GetConsoleMode(handle, &console_mode) != 0,
        !held || GetFileType(handle) == FILE_TYPE_DISK, 0, ahead, timed_from};
    stream_in_use = true;
    return &the_stream;
}

int fseek(Stream* stream, long offset, int origin)
{
    if (origin != SEEK_SET || offset < 0) {
        errno = EINVAL;
        return -1;
    }
    stream->position = offset;
    return 0;
}

namespace {

// Reads at the stream's position in one request; false, with the error
// left for GetLastError, when it fails.
bool read_at(Stream* stream, void* buffer, DWORD bytes, DWORD* got)
{
    // The request carries the position, so one call positions and reads; a
    // pipe or a device has no position and ignores it.
    OVERLAPPED request{};
    request.Offset = static_cast<DWORD>(stream->position);
    if (ReadFile(stream->handle, buffer, bytes, got, &request) != 0)
        return true;
    if (GetLastError() != ERROR_IO_PENDING)
        return false;
    // Where nothing is there to be read yet, the request is withdrawn;
    // either way it is waited for, so the buffer is ours again.
    if (!stream->disk && GetOverlappedResult(stream->handle, &request, got, FALSE) == 0
        && GetLastError() == ERROR_IO_INCOMPLETE)
        CancelIoEx(stream->handle, &request);
    return GetOverlappedResult(stream->handle, &request, got, TRUE) != 0;
}

}  // namespace

std::size_t fread(void* buffer, std::size_t size, std::size_t count, Stream* stream)
{
    if (size == 0 || count > MAXDWORD / size || stream->console)
        return 0;
    const auto bytes = static_cast<DWORD>(size * count);
    DWORD got = 0;
    bool ok = false;
    if (!read_made_ahead(stream->ahead, stream->position, bytes, buffer, &got, &ok)) {
        if (stream->handle == INVALID_HANDLE_VALUE)
            stream->handle = open_again(stream->ahead);
        ok = stream->handle != INVALID_HANDLE_VALUE && read_at(stream, buffer, bytes, &got);
    }
    probe_read(stream->position, bytes);
    if (!ok) {
        // A file that ends before the position has nothing to give, which
        // is no failure; a pipe, a console or another device may have
        // nothing to give for many reasons, none of them the walk's.
        const DWORD error = GetLastError();
        if (stream->disk && error != ERROR_HANDLE_EOF)
            read_failed(stream->path, reason(error));
        return 0;
    }
    stream->position += static_cast<long>(got);
    return got / size;
}

int fclose(Stream* stream)
{
    stream_in_use = false;
    probe_closed(stream->ahead, stream->timed_from);
    return stream->handle == INVALID_HANDLE_VALUE || CloseHandle(stream->handle) != 0 ? 0 : EOF;
}

}  // namespace host
