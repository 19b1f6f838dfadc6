#pragma once

#include <QByteArray>

class QIODevice;

// Cuts a device into the parts of a multipart upload, strictly in order,
// and hashes each part as it is read. The part buffer is allocated once.
//
// Threads: the owning transfer's thread.
class Multipart
{
public:
    static constexpr qint64 partCapacity = 26214400; // 25 MiB

    explicit Multipart(QIODevice* device);

    bool hasNextPart() const;
    // Reads the next part; false when the device failed to deliver it.
    bool nextPart();

    int number() const { return m_number; }
    QByteArray part() const { return QByteArray(m_buffer.constData(), int(m_partSize)); }
    qint64 partSize() const { return m_partSize; }
    QByteArray md5() const { return m_md5; }
    QByteArray sha256() const { return m_sha256; }

private:
    QIODevice* m_device;
    int m_number = 0;
    QByteArray m_buffer;
    qint64 m_partSize = 0;
    QByteArray m_md5;
    QByteArray m_sha256;
};
