/*
 * Locates parts by number and hashes one part in 256 KiB chunks read from the shared source,
 * feeding each chunk to its MD5, its SHA-256 and, when given, the whole file's hasher.
 */
#include "upload/Multipart.h"

#include "upload/Hasher.h"

Multipart::Multipart(QIODevice* device)
    : m_source(device ? PartSource::create(device) : nullptr)
{
}

Multipart::Part Multipart::part(int number) const
{
    Part part;
    part.number = number;
    // Example: for a 60 MiB source, part 3 gets offset 50 MiB and size min(60 − 50, 25) = 10 MiB;
    // a part past the end gets size 0.
    part.offset = (number - 1) * partCapacity;
    part.size = qBound(qint64(0), size() - part.offset, partCapacity);
    return part;
}

bool Multipart::hashPart(const PartSource& source, Part* part, Hasher* whole)
{
    Hasher md5(Hasher::Md5);
    Hasher sha256(Hasher::Sha256);
    // Small enough to stay in the processor's cache between the hashes.
    constexpr qint64 chunk = 256 * 1024;
    QByteArray buffer(int(chunk), Qt::Uninitialized);
    for (qint64 done = 0; done < part->size;) {
        const qint64 got = source.read(part->offset + done, buffer.data(), qMin(chunk, part->size - done));
        // A failed or empty read ends the part with its hashes left unset.
        if (got <= 0)
            return false;
        md5.addData(buffer.constData(), got);
        sha256.addData(buffer.constData(), got);
        if (whole)
            whole->addData(buffer.constData(), got);
        done += got;
    }
    part->md5 = md5.result().toBase64();
    part->sha256 = sha256.result().toHex();
    return true;
}
