/*
 * Converts between the global DspParams image and the fixed-size .dap byte layout. EncodeDap
 * places each ImageFields entry at its file offset, then the band records, then the checksum and
 * end marker. ApplyDap runs Check first and then takes only fields marked Preset plus every band
 * record. ApplyDapWhole then adds the remaining fields. LoadDapFile reads and checks a file
 * without touching DspParams, and ReadDapFile chains it into ApplyDap.
 */
#include "presets/DapFile.h"

#include "params/Gloable.h"
#include "params/ImageFields.h"

namespace ktv {
namespace {

// The sum covers the bytes after the start marker up to, but not including, the checksum byte, and
// keeps the low 8 bits. For example, body bytes 200 and 100 sum to 300, which is stored as 44.
std::uint8_t SumOfBody(const std::uint8_t* bytes)
{
    unsigned sum = 0;
    for (std::size_t i = Dap::StartAt + 1; i < Dap::ChecksumAt; ++i)
        sum += bytes[i];
    return std::uint8_t(sum);
}

// The size test comes before any byte is read. The tests run in a fixed order, so a file with
// several faults reports the first one, for instance TooShort over BadChecksum.
DapReadError Check(const std::uint8_t* bytes, std::size_t size)
{
    if (size < DapFileSize)
        return DapReadError::TooShort;
    if (bytes[Dap::StartAt] != Dap::StartMarker)
        return DapReadError::BadStartMarker;
    if (bytes[Dap::EndAt] != Dap::EndMarker)
        return DapReadError::BadEndMarker;
    if (bytes[Dap::ChecksumAt] != SumOfBody(bytes))
        return DapReadError::BadChecksum;
    return DapReadError::None;
}

// Where a field sits in the file: its place in its block, moved by the
// block's place (the System block closed up over its unused bytes).
std::size_t FileAt(const ImageField& f)
{
    return f.Block == ImageBlock::Effects ? Dap::FromEffects(f.At) : Dap::FromSystem(f.At);
}

} // namespace

// f{} zeroes the buffer, so bytes that no field or band record covers are written as 0. The
// checksum is taken only after every body byte is in place.
DapBytes EncodeDap()
{
    const DspParamsImage& p = DspParams;
    DapBytes f{};
    std::uint8_t* b = f.data();
    b[Dap::StartAt] = Dap::StartMarker;
    for (const ImageField& field : ImageFields())
        PutField(field, p, b + FileAt(field));
    for (std::size_t k = 0; k < p.Band.size(); ++k)
        EncodeBandRecord(p.Band[k], b + Dap::Bands + BandRecordSize * k);
    b[Dap::ChecksumAt] = SumOfBody(b);
    b[Dap::EndAt] = Dap::EndMarker;
    return f;
}

// ApplyDap runs first, so a file that fails Check leaves DspParams untouched. The non-preset
// fields are taken only once the preset ones have been applied.
bool ApplyDapWhole(const std::uint8_t* b, std::size_t size)
{
    if (!ApplyDap(b, size))
        return false;
    for (const ImageField& field : ImageFields())
        if (!field.Preset)
            TakeField(field, b + FileAt(field), DspParams);
    return true;
}

// Copying `base` keeps its markers and every unlisted byte as they were. The checksum is
// recomputed because the rewritten records change the body. For example, first=3 and count=2
// rewrite records 3 and 4.
DapBytes WithBandsOf(const DapBytes& base, int first, int count)
{
    DapBytes f = base;
    for (int k = first; k < first + count; ++k)
        EncodeBandRecord(DspParams.Band[std::size_t(k)], f.data() + Dap::Bands + BandRecordSize * std::size_t(k));
    f[Dap::ChecksumAt] = SumOfBody(f.data());
    return f;
}

bool ApplyDap(const std::uint8_t* b, std::size_t size)
{
    if (Check(b, size) != DapReadError::None)
        return false;
    // Volumes, Mute, Pitch, Input and the reserved fields stay as they are.
    DspParamsImage& p = DspParams;
    for (const ImageField& field : ImageFields())
        if (field.Preset)
            TakeField(field, b + FileAt(field), p);
    // Every band record is decoded, not only some, so a load replaces the whole band set.
    for (std::size_t k = 0; k < p.Band.size(); ++k)
        DecodeBandRecord(b + Dap::Bands + BandRecordSize * k, p.Band[k]);
    return true;
}

const char* DapReadErrorText(DapReadError error)
{
    switch (error) {
    case DapReadError::None: return FileReadErrorText(FileReadError::None);
    case DapReadError::CannotOpen: return FileReadErrorText(FileReadError::CannotOpen);
    case DapReadError::TooShort: return "the file is shorter than 465 bytes";
    case DapReadError::BadStartMarker: return "the file does not start with the preset marker";
    case DapReadError::BadEndMarker: return "the file does not end with the preset marker";
    case DapReadError::BadChecksum: return "the checksum does not match (the file is damaged)";
    case DapReadError::IsDirectory: return FileReadErrorText(FileReadError::IsDirectory);
    case DapReadError::NotRegularFile: return FileReadErrorText(FileReadError::NotRegularFile);
    case DapReadError::CannotRead: return FileReadErrorText(FileReadError::CannotRead);
    }
    // A value outside the enum reaches FileReadErrorText's own fallback text.
    return FileReadErrorText(FileReadError(-1));
}

bool WriteDapFile(const std::string& path, FileWriteError* error)
{
    const DapBytes bytes = EncodeDap();
    const FileWriteError result = ReplaceFile(path, bytes.data(), bytes.size());
    if (error)
        *error = result;
    return result == FileWriteError::None;
}

DapReadError LoadDapFile(const std::string& path, DapBytes& bytes)
{
    std::size_t got = 0;
    // The read is capped at the array size, so a longer file's tail is never read. `got` is passed
    // to Check, so a short file yields TooShort rather than a checksum over stale bytes.
    switch (ReadFileHead(path, bytes.data(), bytes.size(), got)) {
    case FileReadError::None: return Check(bytes.data(), got);
    case FileReadError::CannotOpen: return DapReadError::CannotOpen;
    case FileReadError::IsDirectory: return DapReadError::IsDirectory;
    case FileReadError::NotRegularFile: return DapReadError::NotRegularFile;
    case FileReadError::CannotRead: return DapReadError::CannotRead;
    }
    return DapReadError::CannotRead;
}

bool ReadDapFile(const std::string& path, DapReadError* error)
{
    DapBytes bytes{};
    const DapReadError result = LoadDapFile(path, bytes);
    if (error)
        *error = result;
    // ApplyDap runs only when the load succeeded; it checks the bytes again before changing
    // anything.
    return result == DapReadError::None && ApplyDap(bytes.data(), bytes.size());
}

} // namespace ktv
