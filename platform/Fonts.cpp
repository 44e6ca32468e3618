#include "platform/Fonts.h"

#include <QFontDatabase>
#include <QStringList>

#include <algorithm>

namespace norvane {

namespace {
const char* const kSongNames[] = {"宋体", "SimSun", "新宋体", "NSimSun", "MS Shell Dlg", "MS Shell Dlg 2"};

int HeaviestWeight(const QString& family)
{
    int heaviest = 0;
    for (const QString& style : QFontDatabase::styles(family))
        heaviest = std::max(heaviest, QFontDatabase::weight(family, style));
    return heaviest;
}
}

QString CjkFamily()
{
    static const QString family = [] {
        const QStringList installed = QFontDatabase::families();
        for (const char* preferred :
             {"WenQuanYi Micro Hei", "Noto Sans CJK SC", "Source Han Sans SC", "Droid Sans Fallback"}) {
            if (installed.contains(QString::fromUtf8(preferred), Qt::CaseInsensitive))
                return QString::fromUtf8(preferred);
        }
        const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
        if (!chinese.isEmpty())
            return chinese.front();
        return QFont().defaultFamily();
    }();
    return family;
}

void InstallFontSubstitutions()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const QString family = CjkFamily();
    for (const char* name : kSongNames)
        QFont::insertSubstitution(QString::fromUtf8(name), family);
}

QFont SongFont(int pixelSize, int weight, bool underline)
{
    InstallFontSubstitutions();
    QFont font;
    // The stand-in first, so the look does not depend on substitution order.
    font.setFamilies({CjkFamily(), QString::fromUtf8("宋体")});
    font.setPixelSize(pixelSize > 0 ? pixelSize : 12);
    int w = weight <= 0 ? 400 : weight;
    // Qt synthesises bold only from 700 up; a semi-bold title in a family
    // with no face that heavy (WenQuanYi Micro Hei has one weight) would
    // come out regular, so it asks for bold and gets it synthesised.
    if (w >= 600 && w < 700 && HeaviestWeight(CjkFamily()) < 600)
        w = 700;
    font.setWeight(static_cast<QFont::Weight>(std::clamp(w, 1, 1000)));
    font.setUnderline(underline);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

}  // namespace norvane
