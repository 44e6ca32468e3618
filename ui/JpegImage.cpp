/*
 * Decodes an in-memory JPEG into an RGB32 QImage. Each call opens the system libjpeg, resolves the
 * eight functions it needs into a JpegApi and closes the library again. DecodeJpeg checks the
 * signature and sets up a Decoder whose error handler jumps back instead of exiting. Start reads
 * and checks the header, and ReadRows fills the image row by row. The decompressor is destroyed
 * however those two end.
 */
#include "ui/JpegImage.h"

#include "support/SharedLibrary.h"

#include <dlfcn.h>

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE

#include <jpeglib.h>

namespace norvane {

namespace {

// Two levels make JPEG_LIB_VERSION expand before # turns it into text, so the name carries the
// number and not the macro's name.
#define NORVANE_STR2(x) #x
#define NORVANE_STR(x) NORVANE_STR2(x)
// The library of the ABI the header describes (62: libjpeg-turbo's default).
constexpr const char* kLibrary = "libjpeg.so." NORVANE_STR(JPEG_LIB_VERSION);
#undef NORVANE_STR
#undef NORVANE_STR2

struct JpegApi {
    decltype(&jpeg_std_error) std_error = nullptr;
    decltype(&jpeg_CreateDecompress) create = nullptr;
    decltype(&jpeg_mem_src) mem_src = nullptr;
    decltype(&jpeg_read_header) read_header = nullptr;
    decltype(&jpeg_start_decompress) start = nullptr;
    decltype(&jpeg_read_scanlines) read_scanlines = nullptr;
    decltype(&jpeg_finish_decompress) finish = nullptr;
    decltype(&jpeg_destroy_decompress) destroy = nullptr;
};

// libjpeg reports a fatal error by calling error_exit, which must not
// return; it jumps back to the call that set the trap.
struct ErrorTrap {
    // pub must stay the first member, because TrapError turns the pointer to pub back into the
    // whole ErrorTrap.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void TrapError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorTrap*>(info->err)->jump, 1);
}

// Warnings (a stream that ends early, stray bytes) would go to stderr.
void Quiet(j_common_ptr) {}

struct Decoder {
    jpeg_decompress_struct info;
    ErrorTrap trap;
};

// Between setjmp and a jump only plain data may live in these two frames:
// the jump runs no destructors.
bool Start(const JpegApi& api, Decoder& d, const unsigned char* data, unsigned long size)
{
    // setjmp gives 0 on the first pass and 1 when TrapError jumps back from a libjpeg failure in
    // any call below.
    if (setjmp(d.trap.jump))
        return false;
    // libjpeg compares the version and struct size it is given with its own; a mismatch is
    // reported as an error and lands at the setjmp above.
    api.create(&d.info, JPEG_LIB_VERSION, sizeof(d.info));
    api.mem_src(&d.info, data, size);
    if (api.read_header(&d.info, TRUE) != JPEG_HEADER_OK)
        return false;
    if (d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK)
        return false;
    // A side of at most 8192 keeps the int casts in DecodeJpeg safe: 8192 × 8192 × 4 bytes is 256
    // MiB.
    if (d.info.image_width == 0 || d.info.image_height == 0 || d.info.image_width > kMaxJpegSide ||
        d.info.image_height > kMaxJpegSide)
        return false;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    // BGRX bytes read as a little-endian 32-bit word give 0xXXRRGGBB, which is the layout of
    // Format_RGB32.
    d.info.out_color_space = JCS_EXT_BGRX;  // the bytes of QImage::Format_RGB32
#else
    d.info.out_color_space = JCS_EXT_XRGB;
#endif
    return api.start(&d.info) != FALSE;
}

bool ReadRows(const JpegApi& api, Decoder& d, unsigned char* bits, qsizetype bytesPerLine)
{
    // The trap is set again here because the frame that set it in Start has already returned.
    if (setjmp(d.trap.jump))
        return false;
    while (d.info.output_scanline < d.info.output_height) {
        // For example, scanline 3 at 400 bytes per line starts at bits + 1200. The cast keeps the
        // product from overflowing.
        JSAMPROW row = bits + static_cast<qsizetype>(d.info.output_scanline) * bytesPerLine;
        if (api.read_scanlines(&d.info, &row, 1) != 1)
            return false;
    }
    // finish can still fail and jump back, which gives false.
    api.finish(&d.info);
    return true;
}

}  // namespace

bool LooksLikeJpeg(const QByteArray& data)
{
    return data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0xFF &&
           static_cast<unsigned char>(data[1]) == 0xD8 && static_cast<unsigned char>(data[2]) == 0xFF;
}

bool DecodeJpeg(const QByteArray& data, QImage& image)
{
    // The image is cleared first, so every failure leaves it null.
    image = QImage();
    if (!LooksLikeJpeg(data))
        return false;
    void* handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return false;
    JpegApi api;
    // The && chain stops at the first symbol that is missing.
    const bool all = ResolveSymbol(handle, "jpeg_std_error", api.std_error) &&
                     ResolveSymbol(handle, "jpeg_CreateDecompress", api.create) &&
                     ResolveSymbol(handle, "jpeg_mem_src", api.mem_src) &&
                     ResolveSymbol(handle, "jpeg_read_header", api.read_header) &&
                     ResolveSymbol(handle, "jpeg_start_decompress", api.start) &&
                     ResolveSymbol(handle, "jpeg_read_scanlines", api.read_scanlines) &&
                     ResolveSymbol(handle, "jpeg_finish_decompress", api.finish) &&
                     ResolveSymbol(handle, "jpeg_destroy_decompress", api.destroy);
    bool ok = false;
    if (all) {
        Decoder d{};
        // std_error fills in the defaults, and the two handlers after it override them.
        d.info.err = api.std_error(&d.trap.pub);
        d.trap.pub.error_exit = TrapError;
        d.trap.pub.output_message = Quiet;
        if (Start(api, d, reinterpret_cast<const unsigned char*>(data.constData()),
                  static_cast<unsigned long>(data.size()))) {
            QImage decoded(static_cast<int>(d.info.output_width), static_cast<int>(d.info.output_height),
                           QImage::Format_RGB32);
            // A null QImage means the pixel buffer could not be allocated.
            if (!decoded.isNull() && ReadRows(api, d, decoded.bits(), decoded.bytesPerLine())) {
                image = std::move(decoded);
                ok = true;
            }
        }
        // Runs whether Start or ReadRows succeeded, failed or jumped back.
        api.destroy(&d.info);
    }
    ::dlclose(handle);
    return ok;
}

}  // namespace norvane
