#pragma once
// The end of ktvtune once its event loop has returned.

namespace ktv {

// Ends the process with `code` without tearing the window down widget by
// widget: by then the window has saved what it remembers (its close does),
// the box is unlinked and closed, and the journal is written, so all that
// is left is memory, which the system takes back at once. Tearing down the
// several thousand objects of the window took three times as long as the
// whole quit of a bare window.
[[noreturn]] void EndProgram(int code);

} // namespace ktv
