/*
 * Flushes every C stream, then ends the process skipping destructors and exit handlers.
 */
#include "app/Program.h"

#include <cstdio>
#include <cstdlib>

namespace ktv {

void EndProgram(int code)
{
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace ktv
