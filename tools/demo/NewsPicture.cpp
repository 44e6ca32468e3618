/*
 * Draws a 91 x 91 picture that differs with the article number and returns it as JPEG bytes. The
 * first loop paints an RGB buffer: a hue gradient, a white page with grey text lines and a
 * coloured title bar. Hsv turns one hue/saturation/value triple into the pixel's three bytes.
 * libjpeg then compresses the buffer row by row into a memory block, which is copied into the
 * returned string.
 */
#include "tools/demo/NewsPicture.h"

#include <cstdio>
#include <jpeglib.h>

#include <cstdlib>
#include <vector>

namespace norvane::demo {

namespace {

constexpr int kSize = 91;

void Hsv(int hue, double s, double v, unsigned char rgb[3])
{
    // The hue is folded into 0..359 and split into six 60-degree sectors; i picks the sector and f
    // is the fraction within it. Example: hue 100 gives h 1.667, i 1 and f 0.667, so red takes q,
    // green v and blue p.
    double h = (hue % 360) / 60.0;
    int i = static_cast<int>(h);
    double f = h - i;
    double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    double r, g, b;
    switch (i) {
    case 0: r = v; g = t; b = p; break;
    case 1: r = q; g = v; b = p; break;
    case 2: r = p; g = v; b = t; break;
    case 3: r = p; g = q; b = v; break;
    case 4: r = t; g = p; b = v; break;
    default: r = v; g = p; b = q; break;
    }
    rgb[0] = static_cast<unsigned char>(r * 255);
    rgb[1] = static_cast<unsigned char>(g * 255);
    rgb[2] = static_cast<unsigned char>(b * 255);
}

}  // namespace

std::string MakeNewsPicture(int article)
{
    // A coloured gradient with a white "page" carrying grey text lines.
    std::vector<unsigned char> pixels(kSize * kSize * 3);
    // Each article moves the base hue by 67 degrees, e.g. article 1 gives 67 and article 6 gives
    // 402 % 360 = 42.
    int hue = (article * 67) % 360;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            unsigned char* px = &pixels[(y * kSize + x) * 3];
            // The hue turns one degree for every four pixels along the diagonal, and brightness
            // rises from 0.65 in the top row to just under 0.95 in the bottom row.
            Hsv(hue + (x + y) / 4, 0.55, 0.65 + 0.3 * y / kSize, px);
            bool page = x >= 18 && x < 73 && y >= 14 && y < 77;
            if (page) {
                // Each text line is 3 rows high and repeats every 8 rows from y 24 to 69. Its
                // right end is cut short by 0, 6 or 12 pixels, chosen by row band and article.
                // Example: y 32 with article 0 gives (4 + 0) % 3 = 1, so the line stops before x
                // 61.
                bool line = (y - 24) % 8 < 3 && y >= 24 && y < 70 && x >= 24 && x < 67 - ((y / 8 + article) % 3) * 6;
                bool title = y >= 18 && y < 22 && x >= 24 && x < 60;
                unsigned char shade = title ? 90 : line ? 160 : 250;
                px[0] = px[1] = px[2] = shade;
                // The title is first set to grey 90 and then repainted in the article's hue, so it
                // always shows in colour.
                if (title) Hsv(hue, 0.8, 0.6, px);
            }
        }
    }

    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = kSize;
    cinfo.image_height = kSize;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // jpeg_set_defaults reads in_color_space, so the size and colour fields must be set before it
    // is called.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 88, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = &pixels[cinfo.next_scanline * kSize * 3];
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The bytes are copied out before the compressor is destroyed and the buffer released.
    std::string out(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

}  // namespace norvane::demo
