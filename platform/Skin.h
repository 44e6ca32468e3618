#pragma once
// Where the skin (PNG images and icons under "res") is found.
//
// Windows name their images as "res//x.png" or "res\\x.png"; both mean
// res/x.png under the installation directory: first the executable's
// directory, then ../share/norvane beside it. The current directory is never
// consulted. Tests point the skin elsewhere with the environment variable
// NORVANE_RES_DIR or SetSkinRoot, each naming the res directory itself.

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QString>

#include <string>

namespace norvane {

// Icons of the program, as skin paths.
inline constexpr char kAppIconPath[] = "res/app_icon.png";        // window icon
inline constexpr char kTrayIconColourPath[] = "res/tray_colour.png";  // signed in and idle
inline constexpr char kTrayIconGreyPath[] = "res/tray_grey.png";      // signed out or offline
// Check-box indicators of the login window's choices (14 x 14), for a
// style sheet such as QCheckBox::indicator:checked { image: url(...) } with
// the resolved path.
inline constexpr char kCheckBoxUncheckedPath[] = "res/checkbox_unchecked.png";
inline constexpr char kCheckBoxUncheckedHoverPath[] = "res/checkbox_unchecked_hover.png";
inline constexpr char kCheckBoxCheckedPath[] = "res/checkbox_checked.png";
inline constexpr char kCheckBoxCheckedHoverPath[] = "res/checkbox_checked_hover.png";

// "res//x.png", "res\\x.png", "./res/x.png" -> "res/x.png"; separators
// unified and repeated ones collapsed. Returns "" for a path that climbs out
// with "..".
std::string NormalizeSkinPath(const std::string& path);

// The file a skin path names: the first existing candidate, or the first
// candidate when none exists (so that loading fails cleanly). Absolute paths
// are returned unchanged (they name files such as downloaded pictures, not
// skin). "" when the path is refused.
std::string ResolveSkinPath(const std::string& path);
QString ResolveSkinPath(const QString& path);

// Tests and tools: use `resDir` as the res directory; "" restores the
// default search. Wins over NORVANE_RES_DIR.
void SetSkinRoot(const std::string& resDir);

// Decodes an image file; a null image when it cannot. A PNG (every skin
// file is one) is read by Qt's own codec, named, so that no image plugin is
// opened to guess the format: an opened plugin, and the decoder library
// under it, stays mapped for the rest of the run. Other files go through
// Qt's image codecs, which may open them.
QImage ReadImageFile(const QString& file);
// The same for a file already open for reading, from its start.
QImage ReadImageFile(QFile& in);

// An icon from a skin path (null icon when the file is missing or unreadable).
QIcon LoadSkinIcon(const QString& path);

}  // namespace norvane
