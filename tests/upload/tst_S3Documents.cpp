// The S3 documents the upload reads from the store's answers: the code of an
// <Error> document, the UploadId of an initiation answer and the root of a
// completion answer. Answers are given as bytes; the store itself is
// exercised by tst_PresentationUpload.

#include "upload/S3MultipartUpload.h"

#include <QtTest>

namespace {

// An element nested `depth` times inside <Error>, closed or not.
QByteArray nested(int depth, bool closed)
{
    QByteArray body = "<Error><Code>SlowDown</Code>" + QByteArray("<a>").repeated(depth);
    if (closed)
        body += QByteArray("</a>").repeated(depth) + "</Error>";
    return body;
}

} // namespace

class TestS3Documents : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void documents_data();
    void documents();
    void deepDocuments_data();
    void deepDocuments();
};

void TestS3Documents::documents_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("uploadId");
    QTest::addColumn<QString>("root");

    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    QTest::newRow("error") << head + "<Error><Code>NoSuchUpload</Code><Message>gone</Message></Error>"
                           << "NoSuchUpload" << QString() << "Error";
    QTest::newRow("error, code after others")
        << QByteArray("<Error><Message>x</Message><RequestId>1</RequestId><Code>SlowDown</Code></Error>") << "SlowDown"
        << QString() << "Error";
    QTest::newRow("initiated")
        << head + "<InitiateMultipartUploadResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Bucket>b</Bucket>"
                  "<Key>k</Key><UploadId>2~abc</UploadId></InitiateMultipartUploadResult>"
        << QString() << "2~abc" << "InitiateMultipartUploadResult";
    QTest::newRow("completed")
        << QByteArray("<CompleteMultipartUploadResult><ETag>\"e-2\"</ETag></CompleteMultipartUploadResult>")
        << QString() << QString() << "CompleteMultipartUploadResult";
    // A code outside an <Error> root is no error.
    QTest::newRow("code elsewhere") << QByteArray("<Result><Code>SlowDown</Code></Result>") << QString() << QString()
                                    << "Result";
    // A cut answer is no document: nothing is taken from it.
    QTest::newRow("cut error") << QByteArray("<Error><Code>SlowDown</Code><Mess") << QString() << QString()
                               << QString();
    QTest::newRow("cut initiation") << QByteArray("<R><UploadId>2~abc</UploadId>") << QString() << QString()
                                    << QString();
    QTest::newRow("empty") << QByteArray() << QString() << QString() << QString();
    QTest::newRow("not XML") << QByteArray("{\"error\":1}") << QString() << QString() << QString();
}

void TestS3Documents::documents()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, code);
    QFETCH(QString, uploadId);
    QFETCH(QString, root);
    QCOMPARE(S3Upload::errorCode(body), code);
    QCOMPARE(S3MultipartUpload::uploadIdOf(body), uploadId);
    QCOMPARE(S3MultipartUpload::completionRootOf(body), root);
}

void TestS3Documents::deepDocuments_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("root");
    // Found by fuzzing: such answers exhausted the stack (deep) or took
    // seconds each (unclosed) while the document was built.
    QTest::newRow("deep") << nested(300000, true) << "SlowDown" << "Error";
    QTest::newRow("deep, unclosed") << nested(21000, false) << QString() << QString();
}

void TestS3Documents::deepDocuments()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, code);
    QFETCH(QString, root);
    QCOMPARE(S3Upload::errorCode(body), code);
    QCOMPARE(S3MultipartUpload::completionRootOf(body), root);
    QCOMPARE(S3MultipartUpload::uploadIdOf(body), QString());
}

QTEST_GUILESS_MAIN(TestS3Documents)
#include "tst_S3Documents.moc"
