#pragma once

#include <QByteArray>

class QIODevice;
struct evp_md_ctx_st;

// Incremental MD5 or SHA-256 by libcrypto. Upload hashes every byte it sends
// two or three times (the file's SHA-256, each part's MD5 and SHA-256), and
// libcrypto's SHA-256 uses the processor's SHA instructions where there are
// some: several times the speed of QCryptographicHash's. Digests are the same.
//
// Threads: one hasher is used by one thread at a time.
class Hasher
{
public:
    enum Algorithm { Md5, Sha256 };

    explicit Hasher(Algorithm algorithm);
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    void addData(const char* data, qint64 length);
    void addData(const QByteArray& data) { addData(data.constData(), data.size()); }
    // Everything the device has from its position on; false on a read error.
    bool addData(QIODevice* device);
    // The raw digest; the hasher starts over afterwards.
    QByteArray result();

    static QByteArray hash(const QByteArray& data, Algorithm algorithm);

private:
    Algorithm m_algorithm;
    evp_md_ctx_st* m_context;
};
