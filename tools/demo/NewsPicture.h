#pragma once
// The pictures of the demo news articles, drawn on request so the demo
// needs no image files.

#include <string>

namespace norvane::demo {

// A 91 x 91 baseline JPEG (the size the news list asks for) that looks a
// little different for every article number.
std::string MakeNewsPicture(int article);

}  // namespace norvane::demo
