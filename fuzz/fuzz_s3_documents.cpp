// Feeds arbitrary bytes, as the body of a store answer, to the readers of
// the S3 documents the upload looks at: the <Error> document of a refusal,
// the initiation answer with its UploadId and the completion answer.
//
// Checks: none crashes, exhausts the stack or hangs; an error code comes
// only from an <Error> root, and an upload id only from a body that names
// one.

#include "upload/S3MultipartUpload.h"

#include <cstdint>
#include <cstdlib>

// Qt's warnings about a document's unknown encodings and the like would
// flood the log at every input; they say nothing about a fault.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), int(size));
    const QString code = S3Upload::errorCode(body);
    const QString root = S3MultipartUpload::completionRootOf(body);
    if (!code.isEmpty() && root != QLatin1String("Error"))
        std::abort();
    const QString uploadId = S3MultipartUpload::uploadIdOf(body);
    if (!uploadId.isEmpty() && !body.contains("UploadId"))
        std::abort();
    S3Upload::isPassingErrorCode(code);
    return 0;
}
