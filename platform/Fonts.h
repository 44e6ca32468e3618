#pragma once
// Fonts of the skinned windows. The windows ask for 12-pixel "宋体" (SimSun);
// on Linux that family is absent, so it maps to an installed CJK family
// (WenQuanYi Micro Hei where present) found through the font database, which
// fontconfig fills, and Chinese renders as text rather than boxes.

#include <QFont>
#include <QString>

namespace norvane {

// The family that stands in for "宋体": the first installed of WenQuanYi
// Micro Hei, Noto Sans CJK SC, Source Han Sans SC, Droid Sans Fallback,
// else any family that covers Simplified Chinese, else the default family.
QString CjkFamily();

// Registers "宋体", "SimSun", "新宋体" and "MS Shell Dlg" as substitutes of
// CjkFamily(), so that fonts naming them render Chinese. Call once after the
// application object exists; later calls do nothing.
void InstallFontSubstitutions();

// A "宋体" font of `pixelSize` pixels. `weight` uses the 0-1000 scale of
// the windows (0 = default, i.e. normal 400; 600 semi-bold; 700 bold). A
// semi-bold asked of a family without such a face is drawn bold (Qt
// synthesises it), so bold titles never come out regular.
QFont SongFont(int pixelSize = 12, int weight = 0, bool underline = false);

}  // namespace norvane
