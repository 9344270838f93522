/*
 * Holds the device layer's platform-neutral helpers. These build instance identifiers for real and
 * virtual boxes, parse vendor and product IDs out of udev and sysfs texts, rebuild hidapi input
 * reports, and map errno values to transport error codes. They also name the virtual-box folder
 * and recognise its socket files. None of them touches the system: each maps its arguments to a
 * result, and the parsers report malformed text as std::nullopt. All the parsers share one hex
 * reader.
 */
#include "device/platform/PlatformHelpers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ktv::platform {
namespace {

std::string IdsText(UsbIds ids)
{
    char text[32];
    // Fields are four upper-case hex digits, zero-padded; for example, {0x12, 0xAB} becomes
    // "VID_0012&PID_00AB".
    std::snprintf(text, sizeof text, "VID_%04X&PID_%04X", unsigned(ids.Vendor), unsigned(ids.Product));
    return text;
}

std::optional<unsigned long> ParseHex(std::string_view text)
{
    // At most eight digits, so the value always fits in 32 bits. There is no sign, no "0x" prefix
    // and no whitespace, and an empty field is rejected.
    if (text.empty() || text.size() > 8)
        return std::nullopt;
    unsigned long value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + unsigned(digit);
    }
    return value;
}

// "BBBB:VVVV:PPPP.NNNN", the name the kernel gives a HID device.
std::optional<UsbIds> ParseHidDeviceName(std::string_view name)
{
    // The fixed length and separator positions require every field to be exactly four digits, so
    // vendor and product always fit in 16 bits.
    if (name.size() != 19 || name[4] != ':' || name[9] != ':' || name[14] != '.')
        return std::nullopt;
    const auto bus = ParseHex(name.substr(0, 4));
    const auto vendor = ParseHex(name.substr(5, 4));
    const auto product = ParseHex(name.substr(10, 4));
    const auto instance = ParseHex(name.substr(15, 4));
    // Bus and instance are parsed only to check that they are hex; their values are dropped.
    if (!bus || !vendor || !product || !instance)
        return std::nullopt;
    return UsbIds{std::uint16_t(*vendor), std::uint16_t(*product)};
}

} // namespace

std::string RealInstanceId(UsbIds ids, std::string_view devnode)
{
    return "HID\\" + IdsText(ids) + "\\" + std::string(devnode);
}

std::string VirtualInstanceId(std::string_view socketFileName)
{
    return "VIRTUAL\\" + IdsText({BoxVendorId, BoxProductId}) + "\\" + std::string(socketFileName);
}

std::optional<UsbIds> ParseHidId(std::string_view hidId)
{
    // bus:vendor:product, each field hex; vendor and product are 8 digits wide.
    const auto first = hidId.find(':');
    if (first == std::string_view::npos)
        return std::nullopt;
    const auto second = hidId.find(':', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    const auto bus = ParseHex(hidId.substr(0, first));
    const auto vendor = ParseHex(hidId.substr(first + 1, second - first - 1));
    const auto product = ParseHex(hidId.substr(second + 1));
    // Fields may be up to eight digits, so the range is checked: "0003:00001234:0000ABCD" gives
    // {0x1234, 0xABCD}, while a vendor of 00012345 is refused. An empty bus, as in ":1:2", fails
    // in ParseHex.
    if (!bus || !vendor || !product || *vendor > 0xFFFF || *product > 0xFFFF)
        return std::nullopt;
    return UsbIds{std::uint16_t(*vendor), std::uint16_t(*product)};
}

std::optional<UsbIds> ParseHidDevpath(std::string_view devpath)
{
    // The HID device is the last such component (a hidraw node sits below it).
    std::optional<UsbIds> found;
    std::size_t start = 0;
    // Splits on '/' and includes the final component. The loop ends when start passes the end,
    // which also covers a trailing slash and an empty path, whose single empty component does not
    // parse.
    while (start <= devpath.size()) {
        const std::size_t end = std::min(devpath.find('/', start), devpath.size());
        if (auto ids = ParseHidDeviceName(devpath.substr(start, end - start)))
            found = ids;
        start = end + 1;
    }
    return found;
}

void ReframeInputReport(const std::uint8_t* data, std::size_t count, Report& report, std::size_t& bytesRead)
{
    // For example, 64 bytes in fill bytes 1 to 64 and give bytesRead 65. More than ReportSize - 1
    // bytes are cut to that many. Zero bytes leave the whole report zeroed with bytesRead 1.
    const std::size_t n = std::min(count, ReportSize - 1);
    report[0] = 0;
    if (n)
        std::memcpy(report + 1, data, n);
    std::fill(report + 1 + n, report + ReportSize, std::uint8_t(0));
    bytesRead = n + 1;
}

std::uint32_t ErrnoToPlatformError(int err)
{
    switch (err) {
    case 0:
        return PlatformError::None;
    case EACCES:
    case EPERM:
        return PlatformError::AccessDenied;
    case ENODEV:
    case ENXIO:
    case ENOENT:
    case EPIPE:
#ifdef ESHUTDOWN // not in Windows' C library
    case ESHUTDOWN:
#endif
    case ECONNRESET:
    case ECONNREFUSED:
    case ENOTCONN:
        return PlatformError::NotConnected;
    case EBADF:
        return PlatformError::InvalidHandle;
    case ETIMEDOUT:
    case EAGAIN:
        return PlatformError::Timeout;
    default:
        return PlatformError::IoError;
    }
}

std::uint32_t HidReadErrorCode(int rc, int err)
{
    // A timeout is decided by rc alone, before err is looked at.
    if (rc == 0)
        return PlatformError::Timeout;
    // hidapi reports a hang-up seen by poll() without an errno of its own.
    if (err == 0)
        return PlatformError::NotConnected;
    return ErrnoToPlatformError(err);
}

std::string VirtualBoxDirectory(const char* xdgRuntimeDir, unsigned uid)
{
    if (xdgRuntimeDir && *xdgRuntimeDir) {
        std::string dir = xdgRuntimeDir;
        // The trailing slash is added only when missing: both "/run/x" and "/run/x/" give
        // "/run/x/ktvtune". A null or empty variable falls through to the /tmp form.
        if (dir.back() != '/')
            dir += '/';
        return dir + "ktvtune";
    }
    return "/tmp/ktvtune-" + std::to_string(uid);
}

bool IsVirtualBoxSocketName(std::string_view name)
{
    constexpr std::string_view prefix = "box-", suffix = ".sock";
    // The length test requires at least one character between the parts: "box-.sock" is refused
    // and "box-a.sock" accepted.
    return name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
}

} // namespace ktv::platform
