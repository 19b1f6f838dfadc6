#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// Writes pictures as plain PNG (8 bits per channel, RGB, or RGBA when the
// picture has an alpha channel; not interlaced), several times faster than
// QImage::save() at about the same size, for the slides the save pool writes
// while the talk goes on.
//
// Design note: the time goes into deflate. The pixels are compressed with
// libdeflate in one piece, and each row gets the cheapest filter that keeps
// the file small: screen content (text, flat areas, diagrams) compresses best
// unfiltered, because the same glyphs and runs repeat and deflate finds them;
// photographic rows, where neighbouring pixels differ by a little noise,
// compress best with the Sub filter. A row is taken as photographic when many
// sampled neighbours differ by a small non-zero amount. Pictures made mostly
// of photographic rows use a faster deflate level, which costs them little
// size; screen content uses a stronger one, which costs it little time.
//
// Threads: reentrant; every call has its own buffers and compressor.
class PngWriter
{
public:
    // The whole file, or an empty array for a null picture.
    static QByteArray encode(const QImage& picture);
    // Writes encode(picture) to `path` (replacing it) and syncs the file's
    // data to the disk (not its name: the caller syncs the folder once for
    // all the pictures it writes there); false when the picture is null or
    // the file cannot be written or synced, with the reason in *error.
    static bool write(const QImage& picture, const QString& path, QString* error = nullptr);
};
