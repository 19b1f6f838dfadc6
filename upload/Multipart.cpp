#include "Multipart.h"

#include <QCryptographicHash>
#include <QIODevice>

Multipart::Multipart(QIODevice* device)
    : m_device(device)
    , m_buffer(int(partCapacity), Qt::Uninitialized)
{
}

bool Multipart::hasNextPart() const { return m_device && m_device->bytesAvailable() > 0; }

bool Multipart::nextPart()
{
    qint64 read = 0;
    while (read < partCapacity) {
        const qint64 got = m_device->read(m_buffer.data() + read, partCapacity - read);
        if (got <= 0)
            break;
        read += got;
    }
    if (read <= 0)
        return false;
    m_partSize = read;
    ++m_number;
    const QByteArray bytes = QByteArray::fromRawData(m_buffer.constData(), int(read));
    m_md5 = QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64();
    m_sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    return true;
}
