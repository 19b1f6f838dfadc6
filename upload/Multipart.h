#pragma once

#include "upload/PartSource.h"

#include <QByteArray>

#include <memory>

class Hasher;
class QIODevice;

// Cuts a device into the parts of a multipart upload: part N holds the bytes
// from (N - 1) x 25 MiB on, the last part the rest. Parts are not copied: a
// part is hashed from the source and sent from a window over it (PartDevice),
// so memory does not grow with the part size.
//
// Threads: made on the owning transfer's thread; hashPart() runs on any.
class Multipart
{
public:
    static constexpr qint64 partCapacity = 26214400; // 25 MiB

    struct Part
    {
        int number = 0;
        qint64 offset = 0;
        qint64 size = 0;
        QByteArray md5;    // Base64
        QByteArray sha256; // lower-case hex
    };

    explicit Multipart(QIODevice* device);

    // False when the device could not be read at all.
    bool isValid() const { return bool(m_source); }
    const std::shared_ptr<PartSource>& source() const { return m_source; }
    qint64 size() const { return m_source ? m_source->size() : 0; }
    int partCount() const { return int((size() + partCapacity - 1) / partCapacity); }
    // Where part `number` (1-based) lies; its hashes are left empty.
    Part part(int number) const;

    // Reads part->number's bytes once, from the source, and fills in their
    // MD5 and SHA-256; feeds them to `whole` too when given (parts hashed in
    // order give the whole file's hash). False when the source could not
    // deliver all of the part's bytes.
    static bool hashPart(const PartSource& source, Part* part, Hasher* whole);

private:
    std::shared_ptr<PartSource> m_source;
};
