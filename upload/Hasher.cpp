/*
 * Wraps one libcrypto digest context per object: the constructor sets it up for MD5 or SHA-256,
 * addData feeds it, and result() finalizes it and sets it up again, so the same object can hash
 * anew.
 */
#include "upload/Hasher.h"

#include <QIODevice>
#include <openssl/evp.h>

namespace {
// Any value other than Md5 gives SHA-256.
const EVP_MD* digestOf(Hasher::Algorithm algorithm) { return algorithm == Hasher::Md5 ? EVP_md5() : EVP_sha256(); }
} // namespace

Hasher::Hasher(Algorithm algorithm)
    : m_algorithm(algorithm)
    , m_context(EVP_MD_CTX_new())
{
    EVP_DigestInit_ex(m_context, digestOf(m_algorithm), nullptr);
}

Hasher::~Hasher() { EVP_MD_CTX_free(m_context); }

void Hasher::addData(const char* data, qint64 length)
{
    // Zero or negative lengths feed nothing.
    if (length > 0)
        EVP_DigestUpdate(m_context, data, size_t(length));
}

bool Hasher::addData(QIODevice* device)
{
    // One 1 MiB buffer is reused for every read from the device.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    while (!device->atEnd()) {
        const qint64 got = device->read(buffer.data(), buffer.size());
        if (got < 0)
            return false;
        addData(buffer.constData(), got);
    }
    return true;
}

QByteArray Hasher::result()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context, digest, &length);
    // Reinitialized right after finalizing, so the next addData begins a new digest.
    EVP_DigestInit_ex(m_context, digestOf(m_algorithm), nullptr);
    return QByteArray(reinterpret_cast<const char*>(digest), int(length));
}

QByteArray Hasher::hash(const QByteArray& data, Algorithm algorithm)
{
    Hasher hasher(algorithm);
    hasher.addData(data);
    return hasher.result();
}
