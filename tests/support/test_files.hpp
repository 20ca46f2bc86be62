#pragma once
// Small helpers the tests share: scratch folders, files, and PS-X EXE images built in memory.
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/types.hpp"

namespace velko3::test {

// A fresh folder under the system's temporary folder, removed with the object. The name gets a
// random suffix: CTest runs the cases of one program as parallel processes.
struct ScratchDir {
    std::filesystem::path path;
    explicit ScratchDir(const std::string& name)
        : path(std::filesystem::temp_directory_path() /
               ("velko3_" + name + "_" + std::to_string(std::random_device{}()))) {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    // On Windows a program a test started (and that has ended) may hold its file a moment
    // longer, and the first try leaves the folder behind: try again for a while
    // there. Any other failure stays.
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
#if defined(_WIN32)
        const std::error_code held(32, std::system_category());  // ERROR_SHARING_VIOLATION
        for (int tries = 0; ec == held && tries < 100; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::filesystem::remove_all(path, ec);
        }
#endif
    }
    std::filesystem::path operator/(const std::string& leaf) const { return path / leaf; }
};

inline void write_file(const std::filesystem::path& path, const std::vector<u8>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<u8> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sets when a file was last written, to the second.
inline void set_written(const std::filesystem::path& path, std::time_t when) {
    std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(when)));
}

// That moment in local time, "YYYY-MM-DD HH:MM:SS", as a player reads it.
inline std::string local_time_of(std::time_t when) {
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&when));
    return text;
}

// When a file was last written, to the second.
inline std::time_t written_at(const std::filesystem::path& path) {
    return std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::file_clock::to_sys(std::filesystem::last_write_time(path))));
}

inline void put_le32(std::vector<u8>& b, std::size_t offset, u32 v) {
    for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<u8>(v >> (8 * i));
}

// A PS-X EXE whose text is the given words, loaded at t_addr with the entry at its start.
inline std::vector<u8> make_psx_exe(const std::vector<u32>& words, u32 t_addr = 0x80010000) {
    std::vector<u8> b(2048 + 4 * words.size(), 0);
    std::memcpy(b.data(), "PS-X EXE", 8);
    put_le32(b, 0x10, t_addr);
    put_le32(b, 0x18, t_addr);
    put_le32(b, 0x1C, static_cast<u32>(4 * words.size()));
    put_le32(b, 0x30, 0x801FFF00);
    std::memcpy(b.data() + 0x4C, "test executable", 15);
    for (std::size_t i = 0; i < words.size(); ++i) put_le32(b, 2048 + 4 * i, words[i]);
    return b;
}

}  // namespace velko3::test
