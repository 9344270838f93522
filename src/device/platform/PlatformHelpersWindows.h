#pragma once
// The platform helpers of Windows alone, shared by the HID services, the
// device watcher and the box server. Each virtual box listens on a named
// pipe in message mode (one 65-byte report per message, as the Linux sockets
// carry one per datagram) and marks its presence with a file box-NAME.sock in the
// virtual-box folder, opened delete-on-close so it goes with the box however
// the box ends. The pipe's name follows from the user, the folder and the
// name, so a lister needs nothing but the folder; only the current user may
// open the pipe, and a client accepts a pipe only when the current user owns it.

#include "device/HidPlatform.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ktv::platform {

// The PlatformError a Windows error code stands for; codes it does not name
// pass unchanged.
std::uint32_t PlatformErrorOf(std::uint32_t windowsError);

// HID\VID_2B5E&PID_61D3\7&1A2B3C&0&0000 from the interface path
// \\?\hid#vid_2b5e&pid_61d3#7&1a2b3c&0&0000#{class}, for a device whose
// own identifier can no longer be asked for (it is gone).
std::string InstanceIdFromInterfacePath(const std::string& path);

// The current user's security identifier, "S-1-5-21-..."; empty if unknown.
std::string CurrentUserSid();

// The pipe of the box whose file is `fileName` in `dir`:
// \\.\pipe\ktvtune-<SID>-<folder key>-<fileName>. Empty when the folder
// cannot be named or the name is too long for a pipe.
std::string VirtualBoxPipe(const std::string& dir, std::string_view fileName);
bool IsVirtualBoxPipe(std::string_view path);

// A security descriptor (SDDL) owned by the current user and letting only
// that user in.
std::string CurrentUserOnlySddl();

// The pipe opened for overlapped I/O in message mode within timeoutMs
// (a box whose instances are all busy is waited for that long), or
// INVALID_HANDLE_VALUE with the reason in GetLastError: ERROR_ACCESS_DENIED
// when the pipe does not belong to the current user.
void* ConnectToBox(const std::string& pipe, int timeoutMs);
// Whether a box of the current user answers on `pipe`.
bool SomeoneListensOn(const std::string& pipe);
// Whether the kernel object behind `handle` belongs to the current user.
bool OwnedByCurrentUser(void* handle);

} // namespace ktv::platform
