/*
 * Turns skin paths into file names and decodes the images behind them. NormalizeSkinPath cleans a
 * path; ResolveSkinPath then picks res directories (a root set by SetSkinRoot, else
 * NORVANE_RES_DIR, else two places under the install directory) and builds one candidate per
 * directory. LoadSkinIcon and ReadImageFile load the chosen file. The root is the only shared
 * state; a mutex guards it, and each resolve reads it once under the lock.
 */
#include "platform/Skin.h"

#include "support/DataDir.h"

#include <QImageReader>
#include <QPixmap>

#include <filesystem>
#include <mutex>
#include <vector>

namespace norvane {

namespace {

std::mutex g_rootMutex;
std::string g_root;

// Drops trailing slashes but keeps a lone "/". This way parent_path below sees "/t/res" rather
// than "/t/res/", whose parent would be the res directory itself.
std::string TrimSlash(std::string dir)
{
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

}  // namespace

std::string NormalizeSkinPath(const std::string& path)
{
    std::string unified = path;
    for (char& c : unified) {
        if (c == '\\')
            c = '/';
    }
    const bool absolute = !unified.empty() && unified.front() == '/';
    std::vector<std::string> parts;
    size_t pos = 0;
    // The loop runs once past the last separator, so the final part is read too; an empty part
    // from a doubled or trailing slash is skipped. Example: res\\x.png becomes "res//x.png", whose
    // parts "res" and "x.png" give "res/x.png".
    while (pos <= unified.size()) {
        size_t next = unified.find('/', pos);
        if (next == std::string::npos)
            next = unified.size();
        std::string part = unified.substr(pos, next - pos);
        // Any ".." refuses the whole path, even one that would stay inside, such as "a/../b".
        if (part == "..")
            return std::string();
        if (!part.empty() && part != ".")
            parts.push_back(part);
        pos = next + 1;
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += '/';
        out += parts[i];
    }
    return out;
}

void SetSkinRoot(const std::string& resDir)
{
    std::lock_guard<std::mutex> lock(g_rootMutex);
    g_root = resDir;
}

std::string ResolveSkinPath(const std::string& path)
{
    const std::string norm = NormalizeSkinPath(path);
    if (norm.empty())
        return std::string();
    if (norm.front() == '/')
        return norm;

    // Candidate res directories, in order.
    std::vector<std::string> resDirs;
    {
        std::lock_guard<std::mutex> lock(g_rootMutex);
        if (!g_root.empty())
            resDirs.push_back(TrimSlash(g_root));
    }
    if (resDirs.empty()) {
        auto [has, env] = GetEnvVar("NORVANE_RES_DIR");
        if (has && !env.empty())
            resDirs.push_back(TrimSlash(env));
    }
    if (resDirs.empty()) {
        const std::string install = GetInstallDir();
        resDirs.push_back(install + "res");
        resDirs.push_back(install + "../share/norvane/res");
    }

    // "res/x.png" lives in a res directory; any other relative path beside it.
    const bool underRes = norm.rfind("res/", 0) == 0;
    std::vector<std::string> candidates;
    for (const auto& dir : resDirs) {
        // Example: with res directory "/t/res", "res/x.png" gives "/t/res/x.png" and "img/y.png"
        // gives "/t/img/y.png".
        if (underRes)
            candidates.push_back(dir + "/" + norm.substr(4));
        else
            candidates.push_back(std::filesystem::path(dir).parent_path().string() + "/" + norm);
    }
    std::error_code ec;
    for (const auto& c : candidates) {
        if (std::filesystem::is_regular_file(c, ec))
            return c;
    }
    return candidates.front();
}

QString ResolveSkinPath(const QString& path)
{
    return QString::fromStdString(ResolveSkinPath(path.toStdString()));
}

QIcon LoadSkinIcon(const QString& path)
{
    const QString file = ResolveSkinPath(path);
    std::error_code ec;
    // ResolveSkinPath returns a candidate even when none exists, so existence is checked here.
    if (file.isEmpty() || !std::filesystem::is_regular_file(file.toStdString(), ec))
        return QIcon();
    const QImage image = ReadImageFile(file);
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

QImage ReadImageFile(const QString& file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return QImage();
    return ReadImageFile(in);
}

QImage ReadImageFile(QFile& in)
{
    // peek reads the eight-byte PNG signature without moving the read position, so the reader
    // still starts at the beginning of the file.
    const bool png = in.peek(8).startsWith("\x89PNG\r\n\x1a\n");
    // Qt's codecs still see the file's name, for its suffix.
    QImageReader reader(&in, png ? "png" : QByteArray());
    reader.setAutoDetectImageFormat(!png);
    // Orientation metadata is ignored; the image comes back as stored.
    reader.setAutoTransform(false);
    QImage image;
    reader.read(&image);
    return image;
}

}  // namespace norvane
