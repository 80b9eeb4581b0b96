// The safe rewrite on Windows: the new text goes to a temporary file beside the old one
// (`path` + "." + process id + ".tmp"), is flushed to disk, and replaces the file with one
// MoveFileEx, so a failure or a killed writer leaves the old contents whole.
#include "FileRewrite.h"

#include <algorithm>
#include <windows.h>

namespace {

std::string Folder(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TemporaryName(const std::string& path, unsigned long pid)
{
    return path + "." + std::to_string(pid) + ".tmp";
}

bool WriteFlushed(const std::string& name, std::string_view contents)
{
    const HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool done = true;
    while (done && !contents.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size(), 1u << 20));
        DWORD written = 0;
        done = WriteFile(file, contents.data(), chunk, &written, nullptr) && written > 0;
        contents.remove_prefix(written);
    }
    done = done && FlushFileBuffers(file);
    return CloseHandle(file) && done;
}

// Whether the process that named a temporary file still runs (or may: another user's).
bool MayRun(unsigned long pid)
{
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process)
        return GetLastError() != ERROR_INVALID_PARAMETER; // no such process
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

} // namespace

namespace os::filerewrite {

bool Rewrite(const std::string& path, std::string_view contents)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
        return false;
    const std::string temporary = TemporaryName(path, GetCurrentProcessId());
    if (!WriteFlushed(temporary, contents) ||
        !MoveFileExA(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileA(temporary.c_str());
        return false;
    }
    return true;
}

// Windows keeps no symbolic links in the places the tool writes: the path is the file.
std::string WriteTarget(const std::string& path)
{
    return path;
}

void RemoveStaleTemporaries(const std::string& path)
{
    const std::string prefix = BaseName(path) + ".";
    const std::string folder = Folder(path);
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((folder + prefix + "*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::string name = found.cFileName;
        if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - 4, 4, ".tmp") != 0)
            continue;
        const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const unsigned long pid = std::stoul(digits);
        if (pid != GetCurrentProcessId() && !MayRun(pid))
            DeleteFileA((folder + name).c_str());
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

} // namespace os::filerewrite
