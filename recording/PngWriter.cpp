#include "recording/PngWriter.h"

#include "common/FileSync.h"

#include <QFile>

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VC_PNG_SSSE3 1
#endif

namespace {

constexpr uchar kNoFilter = 0;
constexpr uchar kSubFilter = 1;
// Deflate levels: screen content costs about the same time at any level and
// gains size up to here; photographic pictures take twice the time above
// level 2 for a few percent.
constexpr int kScreenLevel = 6;
constexpr int kPhotoLevel = 2;
// A row is photographic when more than 1 in kPhotoShare of its sampled
// channel steps is small and non-zero: sensor noise and soft shading.
// Antialiased text has a few such steps at glyph edges only.
constexpr int kPhotoShare = 4;
constexpr int kSampleStepPixels = 7;
// IDAT chunks of at most this size: decoders read any size, and a bounded one
// keeps the chunk lengths far from the format's limit.
constexpr int kChunkBytes = 1 << 20;

struct FreeCompressor
{
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

void putU32(uchar* out, quint32 value)
{
    out[0] = uchar(value >> 24);
    out[1] = uchar(value >> 16);
    out[2] = uchar(value >> 8);
    out[3] = uchar(value);
}

void appendChunk(QByteArray* file, const char type[4], const uchar* data, size_t length)
{
    uchar head[8];
    putU32(head, quint32(length));
    std::memcpy(head + 4, type, 4);
    file->append(reinterpret_cast<const char*>(head), 8);
    if (length)
        file->append(reinterpret_cast<const char*>(data), int(length));
    // The CRC covers the type and the data.
    quint32 crc = libdeflate_crc32(0, head + 4, 4);
    if (length)
        crc = libdeflate_crc32(crc, data, length);
    uchar tail[4];
    putU32(tail, crc);
    file->append(reinterpret_cast<const char*>(tail), 4);
}

// One row of 0xffRRGGBB pixels (QImage::Format_RGB32) as R, G, B bytes.
void rgbRowPortable(const quint32* pixels, int width, uchar* out)
{
    for (int x = 0; x < width; ++x) {
        const quint32 pixel = pixels[x];
        out[0] = uchar(pixel >> 16);
        out[1] = uchar(pixel >> 8);
        out[2] = uchar(pixel);
        out += 3;
    }
}

#ifdef VC_PNG_SSSE3
__attribute__((target("ssse3"))) void rgbRowSsse3(const quint32* pixels, int width, uchar* out)
{
    // Little-endian 0xffRRGGBB is B, G, R, X in memory: four pixels become
    // twelve bytes R, G, B per pixel.
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    int x = 0;
    // Each store writes 16 bytes of which 12 are kept: stop while 4 more
    // pixels follow, so that the store stays inside the row.
    for (; x + 8 <= width; x += 4) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm_shuffle_epi8(four, order));
    }
    rgbRowPortable(pixels + x, width - x, out + 3 * x);
}
#endif

using RowConverter = void (*)(const quint32*, int, uchar*);

RowConverter rgbRowConverter()
{
#ifdef VC_PNG_SSSE3
    if (__builtin_cpu_supports("ssse3"))
        return &rgbRowSsse3;
#endif
    return &rgbRowPortable;
}

// One row of unpremultiplied 0xAARRGGBB pixels (Format_ARGB32) as R, G, B, A.
void rgbaRow(const quint32* pixels, int width, uchar* out)
{
    for (int x = 0; x < width; ++x) {
        const quint32 pixel = pixels[x];
        out[0] = uchar(pixel >> 16);
        out[1] = uchar(pixel >> 8);
        out[2] = uchar(pixel);
        out[3] = uchar(pixel >> 24);
        out += 4;
    }
}

bool isPhotographic(const uchar* row, int rowBytes, int bytesPerPixel)
{
    const int step = kSampleStepPixels * bytesPerPixel;
    int samples = 0;
    int small = 0;
    for (int i = bytesPerPixel; i < rowBytes; i += step) {
        for (int c = 0; c < bytesPerPixel; ++c) {
            const uchar difference = uchar(row[i + c] - row[i + c - bytesPerPixel]);
            small += difference != 0 && (difference < 16 || difference > 240);
        }
        samples += bytesPerPixel;
    }
    return samples > 0 && small * kPhotoShare > samples;
}

// In place, from the end: each byte less the unfiltered one before it.
void subFilter(uchar* row, int rowBytes, int bytesPerPixel)
{
    for (int i = rowBytes - 1; i >= bytesPerPixel; --i)
        row[i] = uchar(row[i] - row[i - bytesPerPixel]);
}

} // namespace

QByteArray PngWriter::encode(const QImage& picture)
{
    if (picture.isNull())
        return QByteArray();
    const bool alpha = picture.hasAlphaChannel();
    const QImage::Format format = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    // Slides come as Format_RGB32 and are read as they are; anything else is
    // converted once.
    const QImage pixels = picture.format() == format ? picture : picture.convertToFormat(format);
    const int width = pixels.width();
    const int height = pixels.height();
    const int bytesPerPixel = alpha ? 4 : 3;
    const int rowBytes = width * bytesPerPixel;
    const size_t filteredBytes = size_t(rowBytes + 1) * size_t(height);

    // The filtered rows, each led by its filter type, are deflated in one go.
    // Not zeroed: every byte is written below. The 16 bytes at the end take
    // the last row conversion's 16-byte stores.
    std::unique_ptr<uchar[]> filtered(new uchar[filteredBytes + 16]);
    const RowConverter toRgb = rgbRowConverter();
    int photographicRows = 0;
    for (int y = 0; y < height; ++y) {
        const auto* source = reinterpret_cast<const quint32*>(pixels.constScanLine(y));
        uchar* out = filtered.get() + size_t(y) * size_t(rowBytes + 1);
        // Written in place of the row: a 16-byte store spills only into the
        // next row, which is written after it.
        if (alpha)
            rgbaRow(source, width, out + 1);
        else
            toRgb(source, width, out + 1);
        if (isPhotographic(out + 1, rowBytes, bytesPerPixel)) {
            ++photographicRows;
            out[0] = kSubFilter;
            subFilter(out + 1, rowBytes, bytesPerPixel);
        } else {
            out[0] = kNoFilter;
        }
    }

    const int level = photographicRows * 2 > height ? kPhotoLevel : kScreenLevel;
    std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(libdeflate_alloc_compressor(level));
    if (!compressor)
        return QByteArray();
    const size_t streamCapacity = libdeflate_zlib_compress_bound(compressor.get(), filteredBytes);
    std::unique_ptr<uchar[]> stream(new uchar[streamCapacity]);
    const size_t streamBytes =
        libdeflate_zlib_compress(compressor.get(), filtered.get(), filteredBytes, stream.get(), streamCapacity);
    filtered.reset();
    if (streamBytes == 0)
        return QByteArray();

    QByteArray file;
    file.reserve(int(streamBytes) + 128 + int(streamBytes / kChunkBytes + 1) * 12);
    file.append("\x89PNG\r\n\x1a\n", 8);
    uchar header[13];
    putU32(header, quint32(width));
    putU32(header + 4, quint32(height));
    header[8] = 8;                // bits per channel
    header[9] = alpha ? 6 : 2;    // RGBA or RGB
    header[10] = 0;               // deflate
    header[11] = 0;               // adaptive filtering
    header[12] = 0;               // not interlaced
    appendChunk(&file, "IHDR", header, sizeof header);
    // The resolution, as QImage::save() writes it.
    if (pixels.dotsPerMeterX() > 0 && pixels.dotsPerMeterY() > 0) {
        uchar resolution[9];
        putU32(resolution, quint32(pixels.dotsPerMeterX()));
        putU32(resolution + 4, quint32(pixels.dotsPerMeterY()));
        resolution[8] = 1; // per metre
        appendChunk(&file, "pHYs", resolution, sizeof resolution);
    }
    for (size_t offset = 0; offset < streamBytes; offset += kChunkBytes)
        appendChunk(&file, "IDAT", stream.get() + offset, std::min<size_t>(kChunkBytes, streamBytes - offset));
    appendChunk(&file, "IEND", nullptr, 0);
    return file;
}

bool PngWriter::write(const QImage& picture, const QString& path, QString* error)
{
    const QByteArray file = encode(picture);
    if (file.isEmpty()) {
        if (error)
            *error = picture.isNull() ? QStringLiteral("the picture is empty") : QStringLiteral("compression failed");
        return false;
    }
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = out.errorString();
        return false;
    }
    if (out.write(file) != file.size() || !out.flush()) {
        if (error)
            *error = out.errorString();
        out.close();
        return false;
    }
    // On the disk before anything names the picture (the time-stamp list):
    // a power cut must not leave a listed slide with an empty file.
    const bool synced = FileSync::syncFile(out, error);
    out.close();
    return synced;
}
