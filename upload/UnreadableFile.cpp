/*
 * Serves the placeholder from an in-memory buffer, so sending it needs no file access.
 */
#include "upload/UnreadableFile.h"

#include <QBuffer>

QIODevice* openUnreadableFilePlaceholder()
{
    auto* buffer = new QBuffer;
    buffer->setData(QByteArrayLiteral("CANNOT OPEN"));
    if (!buffer->open(QIODevice::ReadOnly)) {
        delete buffer;
        return nullptr;
    }
    return buffer;
}
