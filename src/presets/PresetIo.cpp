/*
 * Platform-independent part of PresetIo: bounded readers built on ReadRegularFile's per-piece
 * callback, console wording for read and write errors, and a text overload of ReplaceFile.
 * ReadFileHead stops once its buffer is full, and ReadWholeFile stops at the first piece that
 * would pass the limit. ReadTextFile turns either outcome into one sentence for the caller.
 */
#include "presets/PresetIo.h"

#include <algorithm>

namespace ktv {

FileReadError ReadFileHead(const std::string& path, std::uint8_t* buffer, std::size_t capacity, std::size_t& size)
{
    size = 0;
    return ReadRegularFile(path, [&](const std::uint8_t* piece, std::size_t n) {
        // `size` never passes `capacity`, so the subtraction cannot wrap. Answering false once the
        // buffer is full stops the reading: with capacity 465 and a first piece of 65536, 465
        // bytes are kept and the rest is never read.
        const std::size_t kept = std::min(n, capacity - size);
        std::copy(piece, piece + kept, buffer + size);
        size += kept;
        return size < capacity;
    });
}

FileReadError ReadWholeFile(const std::string& path, std::size_t limit, std::string& bytes, bool& tooLarge)
{
    bytes.clear();
    tooLarge = false;
    return ReadRegularFile(path, [&](const std::uint8_t* piece, std::size_t n) {
        // Comparing against the room that is left avoids overflowing bytes.size() + n. For
        // example, with limit 100, 60 held and a piece of 50, 50 > 40 sets tooLarge and nothing is
        // appended.
        if (n > limit - bytes.size()) {
            tooLarge = true;
            return false;
        }
        bytes.append(reinterpret_cast<const char*>(piece), n);
        return true;
    });
}

const char* FileReadErrorText(FileReadError error)
{
    switch (error) {
    case FileReadError::None: return "no error";
    case FileReadError::CannotOpen: return "the file cannot be opened";
    case FileReadError::IsDirectory: return "it is a directory";
    case FileReadError::NotRegularFile: return "it is not a regular file";
    case FileReadError::CannotRead: return "the file cannot be read";
    }
    return "unknown error";
}

std::string FileReadReason(const std::string& path, FileReadError error, std::string_view title)
{
    const std::string named = std::string(title) + path;
    switch (error) {
    case FileReadError::IsDirectory:
    case FileReadError::NotRegularFile: return "Cannot open " + named + ": " + FileReadErrorText(error) + ".";
    case FileReadError::CannotRead: return "Cannot read " + named + ".";
    case FileReadError::None:
    case FileReadError::CannotOpen: break;
    }
    // None and CannotOpen both fall to the plain "Cannot open" sentence.
    return "Cannot open " + named + ".";
}

namespace {

// 4 MiB, 512 KiB, 1000 bytes.
std::string SizeText(std::size_t bytes)
{
    // A size that is an exact multiple of a unit takes that unit. So 4194304 gives "4 MiB", 524288
    // gives "512 KiB", and 1536 stays "1536 bytes".
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0)
        return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

} // namespace

bool ReadTextFile(const std::string& path, std::size_t limit, std::string_view kind, std::string& bytes,
                  std::string* why, std::string_view title)
{
    bool tooLarge = false;
    const FileReadError error = ReadWholeFile(path, limit, bytes, tooLarge);
    std::string reason;
    // A file that cannot be read is refused for that, whatever its size.
    if (error != FileReadError::None)
        reason = FileReadReason(path, error, title);
    else if (tooLarge)
        reason = path + " is too large for " + std::string(kind) + " (more than " + SizeText(limit) + ").";
    else
        return true;
    // Clearing drops a partial read, so on false the caller never sees part of a file.
    bytes.clear();
    if (why)
        *why = std::move(reason);
    return false;
}

const char* FileWriteErrorText(FileWriteError error)
{
    switch (error) {
    case FileWriteError::None: return FileReadErrorText(FileReadError::None);
    case FileWriteError::IsDirectory: return FileReadErrorText(FileReadError::IsDirectory);
    case FileWriteError::NotRegularFile: return FileReadErrorText(FileReadError::NotRegularFile);
    case FileWriteError::ReadOnly: return "the file is read-only";
    case FileWriteError::CannotCreate: return "no file can be created in its folder";
    case FileWriteError::CannotWrite: return "the file cannot be written";
    }
    return FileReadErrorText(FileReadError(-1));
}

FileWriteError ReplaceFile(const std::string& path, std::string_view text)
{
    // Reinterprets the text's characters as bytes and passes them on unchanged, with the same
    // size.
    return ReplaceFile(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

} // namespace ktv
