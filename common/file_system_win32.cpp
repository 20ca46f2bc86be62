// The file keeping's primitives on Windows.
#include <algorithm>
#include <cerrno>
#include <cstddef>

#include <system_error>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <winioctl.h>

#include "common/file_keeping.hpp"
#include "common/file_system.hpp"

namespace velko3 {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLinkToNoFolder = "a link into a folder that does not exist";
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The system's words for a Win32 error code, without the closing full stop.
std::string win32_error_text(DWORD code) {
    char* text = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = length != 0 && text ? std::string(text, length) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!result.empty() && (result.back() == '\r' || result.back() == '\n' || result.back() == '.' ||
                               result.back() == ' '))
        result.pop_back();
    return result;
}

// Another program holds the file for itself (opened without sharing, or a range locked): it may
// let go in a moment.
bool held_for_itself(DWORD code) { return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION; }

// A replace refused because another program has the file open: it may close it in a moment. The
// same errors come for a folder or a read-only file in the way, which no wait mends.
bool refused_for_an_open_file(DWORD code, const fs::path& to) {
    if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION && code != ERROR_LOCK_VIOLATION) return false;
    const DWORD attributes = GetFileAttributesW(to.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
}

// The path the system gives an open handle, "\\?\" taken off; empty when it cannot say.
fs::path final_path_of(HANDLE handle) {
    std::wstring name(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()), 0);
    if (length >= name.size()) {
        name.resize(length);
        length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()), 0);
    }
    if (length == 0 || length >= name.size()) return {};
    name.resize(length);
    if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + name.substr(8);  // a share
    if (name.rfind(L"\\\\?\\", 0) == 0) return name.substr(4);
    return name;
}

// The final path of a file or folder that exists; empty when it cannot be opened.
fs::path final_path(const fs::path& entry) {
    const HANDLE handle =
        CreateFileW(entry.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {};
    fs::path result = final_path_of(handle);
    CloseHandle(handle);
    return result;
}

bool same_name(const fs::path& a, const fs::path& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

// `resolved`, the system's final path for `file`, unless it is where `file` names it (the same
// name in the same folder), so paths are shown as the user gave them.
fs::path place_apart_from_name(const fs::path& file, const fs::path& resolved) {
    if (resolved.empty()) return file;
    const fs::path folder = final_path(file.has_parent_path() ? file.parent_path() : fs::path(L"."));
    if (!folder.empty() && same_name(resolved.parent_path(), folder) && same_name(resolved.filename(), file.filename()))
        return file;
    return resolved;
}

// The reparse data of a symbolic link, as the system's reparse-point record lays it out.
struct SymbolicLinkReparse {
    DWORD tag;
    WORD data_length;
    WORD reserved;
    WORD substitute_offset;
    WORD substitute_length;
    WORD print_offset;
    WORD print_length;
    DWORD flags;
    WCHAR names[1];
};
constexpr DWORD kSymbolicLinkRelative = 1;
constexpr std::size_t kMaxReparseData = 16 * 1024;

// A name with nothing visible behind it: nothing there, or a link to nothing that the system
// hides. Opening it makes the file a link leads to; its final path tells where that is. The file
// made is removed again (a file that is empty: what every rewrite puts in place is whole).
bool place_behind_nothing(const fs::path& file, fs::path& real, std::string& why) {
    const HANDLE handle = CreateFileW(file.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // Nothing at the name, and nothing can be made there in a folder that exists: a hidden
        // link into a folder that does not.
        why = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? kLinkToNoFolder : win32_error_text(code);
        return false;
    }
    const bool made_at_the_name = GetLastError() != ERROR_ALREADY_EXISTS;
    const fs::path resolved = final_path_of(handle);
    LARGE_INTEGER size{};
    if (GetFileSizeEx(handle, &size) && size.QuadPart == 0) {
        FILE_DISPOSITION_INFO remove{TRUE};
        SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove);
    }
    CloseHandle(handle);
    real = made_at_the_name ? file : place_apart_from_name(file, resolved);
    return true;
}

}  // namespace

bool user_data_folder(fs::path& folder, std::string& why) {
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &path);
    if (SUCCEEDED(result)) folder = path;
    CoTaskMemFree(path);
    if (SUCCEEDED(result)) return true;
    why = "no application-data folder (" + win32_error_text(static_cast<DWORD>(result)) + ")";
    return false;
}

fs::path real_path_of(const fs::path& file) {
    std::error_code ec;
    fs::path whole = fs::absolute(file, ec);
    if (ec) whole = file;
    whole = whole.lexically_normal().make_preferred();
    // The longest part that exists, as the system's final path gives it; the rest as it stands.
    fs::path rest;
    for (fs::path part = whole; part.has_relative_path(); part = part.parent_path()) {
        const fs::path found = final_path(part);
        if (!found.empty()) return rest.empty() ? found : found / rest;
        rest = rest.empty() ? part.filename() : part.filename() / rest;
    }
    return whole;
}

// The invariant upper case, as the file system compares names.
fs::path::string_type name_as_compared(const fs::path& file) {
    std::wstring name = file.native();
    if (name.empty()) return name;
    std::wstring upper(name.size(), L'\0');
    const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.c_str(), static_cast<int>(name.size()),
                                     upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
    if (length != static_cast<int>(name.size())) return name;
    return upper;
}

bool look_at(const fs::path& file, EntryKind& kind, std::string& why) {
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
            why = win32_error_text(code);
            return false;
        }
        kind = EntryKind::missing;
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        kind = EntryKind::folder;
    } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
        kind = EntryKind::other;
    } else {
        kind = EntryKind::regular;
    }
    return true;
}

// Where a symbolic-link reparse point leads, read from the link itself (its target is not
// opened); empty for another kind of reparse point, which is the file itself.
bool read_shown_link(const fs::path& link, fs::path& next, std::string& why) {
    next.clear();
    const DWORD attributes = GetFileAttributesW(link.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
    const HANDLE handle = CreateFileW(link.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        why = win32_error_text(GetLastError());
        return false;
    }
    std::vector<unsigned char> data(kMaxReparseData);
    DWORD got = 0;
    const BOOL ok = DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                    static_cast<DWORD>(data.size()), &got, nullptr);
    const DWORD code = GetLastError();
    CloseHandle(handle);
    if (!ok) {
        if (code == ERROR_NOT_A_REPARSE_POINT) return true;
        why = win32_error_text(code);
        return false;
    }
    const auto* reparse = reinterpret_cast<const SymbolicLinkReparse*>(data.data());
    if (got < offsetof(SymbolicLinkReparse, names) || reparse->tag != IO_REPARSE_TAG_SYMLINK) return true;
    const std::size_t end = offsetof(SymbolicLinkReparse, names) +
                            std::max<std::size_t>(reparse->substitute_offset + reparse->substitute_length,
                                                  reparse->print_offset + reparse->print_length);
    if (end > got) {
        why = "a symbolic link that cannot be read";
        return false;
    }
    std::wstring name(reparse->names + reparse->substitute_offset / sizeof(WCHAR),
                      reparse->substitute_length / sizeof(WCHAR));
    if (name.empty())
        name.assign(reparse->names + reparse->print_offset / sizeof(WCHAR), reparse->print_length / sizeof(WCHAR));
    if ((reparse->flags & kSymbolicLinkRelative) == 0) {
        if (name.rfind(L"\\??\\UNC\\", 0) == 0) name = L"\\\\" + name.substr(8);
        else if (name.rfind(L"\\??\\", 0) == 0) name = name.substr(4);
    }
    next = name;
    return true;
}

bool find_real_place(const fs::path& file, fs::path& real, std::string& why) {
    real = file;
    if (GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES) {
        real = place_apart_from_name(file, final_path(file));
        return true;
    }
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return true;  // no folder there: no link in it either
    return place_behind_nothing(file, real, why);
}

LockTry lock_file_now(const fs::path& lock_file, std::intptr_t& handle, std::string& why) {
    // Reading is all that LockFileEx asks of the handle: a read-only lock file, or one another
    // user made, locks too.
    const HANDLE file =
        CreateFileW(lock_file.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        why = win32_error_text(code);
        return held_for_itself(code) ? LockTry::held_open : LockTry::failed;
    }
    OVERLAPPED first_byte{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first_byte)) {
        const DWORD code = GetLastError();
        CloseHandle(file);
        if (code == ERROR_LOCK_VIOLATION) return LockTry::in_use;
        why = win32_error_text(code);
        return LockTry::failed;
    }
    handle = reinterpret_cast<std::intptr_t>(file);
    return LockTry::held;
}

void unlock_file(std::intptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

Tried read_start_of(const fs::path& file, std::size_t limit, std::vector<unsigned char>& bytes, std::string& why) {
    bytes.assign(limit, 0);
    const HANDLE handle =
        CreateFileW(file.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        why = win32_error_text(code);
        bytes.clear();
        return held_for_itself(code) ? Tried::held_open : Tried::failed;
    }
    Tried result = GetFileType(handle) == FILE_TYPE_DISK ? Tried::done : Tried::failed;
    if (result == Tried::failed) why = kNotRegularFile;
    std::size_t got = 0;
    while (result == Tried::done && got < limit) {
        DWORD n = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(limit - got, 1u << 20));
        if (!ReadFile(handle, bytes.data() + got, piece, &n, nullptr)) {
            const DWORD code = GetLastError();
            why = win32_error_text(code);
            result = held_for_itself(code) ? Tried::held_open : Tried::failed;
        } else if (n == 0) {
            break;
        }
        got += n;
    }
    CloseHandle(handle);
    bytes.resize(got);
    return result;
}

bool is_read_only(const fs::path& file) {
    const DWORD attributes = GetFileAttributesW(file.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

bool commit_to_disk(std::FILE* file, std::string& why) {
    if (_commit(_fileno(file)) == 0) return true;
    why = errno_text(errno);
    return false;
}

// A new file takes the folder's permissions (its access list), as every file the player makes.
void copy_permissions(const fs::path&, std::FILE*, bool) {}

Tried replace_in_one_step(const fs::path& from, const fs::path& to, std::string& why) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return Tried::done;
    const DWORD code = GetLastError();
    why = win32_error_text(code);
    return refused_for_an_open_file(code, to) ? Tried::held_open : Tried::failed;
}

Named give_free_name(const fs::path& from, const fs::path& to, std::string& why) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return Named::done;
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return Named::name_taken;
    why = win32_error_text(code);
    return Named::failed;
}

unsigned long process_id() { return GetCurrentProcessId(); }

bool process_is_running(unsigned long long id) {
    if (id == 0 || id > 0xFFFFFFFFull) return true;
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;  // no process has the id
    DWORD code = 0;
    const bool running = !GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

}  // namespace velko3
