#include "app/Theme.h"

#include <fontconfig/fontconfig.h>

#include <QFont>

#include <future>

namespace ktv {
namespace {

std::future<void> fontsLoaded; // WarmUpFonts' load

} // namespace

void WarmUpFonts()
{
    // Reading the configuration and the font caches is a fifth of the
    // start-up; Qt's own call later finds it done.
    fontsLoaded = std::async(std::launch::async, [] { FcInit(); });
}

QFont InterfaceFont()
{
    // Two loads at once would each read the whole configuration.
    if (fontsLoaded.valid())
        fontsLoaded.wait();
    return QFont("DejaVu Sans");
}

} // namespace ktv
