/*
 * Writes the venue's CA text under the user's local application data, in a file named by a 64-bit
 * hash of its bytes. It returns that path as UTF-8 for libmosquitto, or an empty string when a
 * step fails.
 */
#include "venue/CaFile.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace ktv::venue {

namespace fs = std::filesystem;

std::string WriteCaFile(const std::string& pem)
{
    // The user's own local application data (for a service running as
    // LocalSystem, the system profile's), which other users cannot change.
    PWSTR base = nullptr;
    if (SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base) != S_OK)
        return {};
    const fs::path dir = fs::path(base) / L"KTVTune" / L"venue";
    // The shell allocates the folder path, which is freed as soon as it has been copied into dir.
    CoTaskMemFree(base);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return {};
    std::uint64_t hash = 1469598103934665603ull; // FNV-1a
    for (const char c : pem)
        hash = (hash ^ std::uint8_t(c)) * 1099511628211ull;
    char name[32];
    std::snprintf(name, sizeof name, "ca-%016llx.pem", static_cast<unsigned long long>(hash));
    const fs::path path = dir / name;
    const std::u8string text = path.u8string();
    const std::string utf8(text.begin(), text.end());
    {
        // The file is reused only when it already holds exactly these bytes; otherwise it is
        // written again.
        std::ifstream in(path, std::ios::binary);
        if (in && std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) == pem)
            return utf8;
    }
    const fs::path temp = dir / (std::string(name) + "." + std::to_string(GetCurrentProcessId()));
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << pem;
        if (!out.flush()) {
            fs::remove(temp, ec);
            return {};
        }
    }
    // Any older file of that name is replaced in one step, and the temporary file is removed when
    // the move fails.
    if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        fs::remove(temp, ec);
        return {};
    }
    return utf8;
}

} // namespace ktv::venue
