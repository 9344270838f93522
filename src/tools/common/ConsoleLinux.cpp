#include "common/Console.h"

namespace ktv::tools {

// The arguments come in UTF-8 already, and the terminal shows it.
void PrepareConsole(int&, char**&) {}

void FlushEachLine(std::FILE* stream) { std::setvbuf(stream, nullptr, _IOLBF, 0); }

} // namespace ktv::tools
