#include "app/Theme.h"

#include <QFont>

namespace ktv {

// Qt reads Windows' fonts itself, quickly enough.
void WarmUpFonts() {}

QFont InterfaceFont()
{
    // Windows' own interface fonts; Microsoft YaHei brings the Chinese
    // texts on every Windows since Vista. WenQuanYi is what a Wine prefix
    // set up for the tests holds instead.
    QFont font;
    font.setFamilies({"Segoe UI", "Microsoft YaHei UI", "Microsoft YaHei", "WenQuanYi Micro Hei"});
    return font;
}

} // namespace ktv
