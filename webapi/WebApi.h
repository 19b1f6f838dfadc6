#pragma once

#include "webapi/WebApiRequest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QObject>
#include <QUrl>

class Presentation;
class QNetworkRequest;

// The single client of the web service: builds URLs and headers, holds the
// login state (in memory only, every start begins logged out) and turns each
// network reply into a WebApiRequest. Every endpoint operation returns its
// request already started.
//
// Credentials never travel in plain text: after a TLS handshake failure only
// requests without credentials (the update check and the log upload) fall
// back to "http"; the login and every request carrying the user's token stay
// on "https" and fail with their own error instead.
//
// Threads: lives on the main thread, and every endpoint runs there. The
// upload thread and the streamed slides' tasks reach it through callWebApi()
// (upload/WebApiCall.h): a functor invoked on this thread by a blocking
// queued call, which calls the endpoint directly and connects the request's
// finished() to the caller before the call returns, so the caller gets the
// started request and its end arrives queued on the caller's thread. The
// cancel of an upload, which waits for no answer (cancelUpload()), is a
// plain queued functor call.
class WebApi : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool loggedIn READ isLoggedIn NOTIFY loggedInChanged)
    Q_PROPERTY(QString email READ email NOTIFY emailChanged)
public:
    explicit WebApi(QObject* parent = nullptr);
    ~WebApi() override;

    static WebApi* instance();

    bool isLoggedIn() const { return m_loggedIn; }
    QString email() const { return m_email; }
    QNetworkAccessManager* network() { return &m_network; }
    // False for the rest of the run once a TLS handshake has failed.
    bool usesHttps() const { return m_useHttps; }

    // Service URL for a path: "https", or "http" after a TLS handshake failure.
    QUrl urlForPath(const QString& path) const;
    // Service URL for a request that carries a password or the user's
    // credentials: always "https", whatever happened before.
    QUrl secureUrlForPath(const QString& path) const;
    void setRequestHeaders(QNetworkRequest& request) const;
    // A page of the public web site for the scenes: the site's address
    // followed by a path and query such as "/help?ref=app_hiw".
    Q_INVOKABLE QString siteUrl(const QString& pathAndQuery) const;
    void addAuthToken(QUrl& url) const;

    static char toHexUpper(uint n);
    static void toAwsPercentEncoding(QByteArray& bytes);
    // The update answer's version as the update notice may show it: one line
    // of at most 40 printable characters, trimmed; anything else is no
    // version at all (empty), and the notice goes without it.
    static QString displayableVersion(const QString& version);

    WebApiRequest* createWebApiRequest(WebApiRequest::Type type, QNetworkReply* reply);

    // Tests only: gives every request that has an inactivity timer this
    // interval instead of its type's; 0 restores the real intervals.
    void setInactivityIntervalOverrideMs(int ms) { m_inactivityOverrideMs = ms; }

Q_SIGNALS:
    void message(QString message);
    // A newer build exists; version is displayableVersion() of the answer's
    // (maybe empty), text to show as it stands, never markup.
    void updateAvailable(QString version);
    void loggedInChanged(bool loggedIn);
    void emailChanged(QString email);
    void loginSuccess();
    void loginError(QString errorString);

public Q_SLOTS:
    void checkUpdate();
    WebApiRequest* login(const QString& username, const QString& password);
    void loginWithFacebook();
    WebApiRequest* slido(const QString& email);
    WebApiRequest* slidoNotification(Presentation* presentation, const QString& data);
    WebApiRequest* createPresentation(Presentation* presentation, const QString& video);
    WebApiRequest* createPresentation(Presentation* presentation);
    // The same from the record's values, for a caller on another thread that
    // must not touch the presentation. A creation key (see
    // PresentationRecord::creationKey) goes as "creation_key": the service
    // answers the same presentation for the same key.
    WebApiRequest* createPresentation(const QString& presentationId, const QString& title, const QDateTime& recordedAt,
                                      const QString& creationKey = QString());
    WebApiRequest* createPresentationForStreaming(const QString& video, bool resumeStream);
    WebApiRequest* newStreamSlide(Presentation* presentation, qint64 timestamp, const QString& slideName);
    // The same from the stream's values, for a caller on another thread.
    WebApiRequest* newStreamSlide(const QString& presentationId, int screen, qint64 timestamp,
                                  const QString& slideName);
    WebApiRequest* sendLog(const QJsonDocument& log);
    WebApiRequest* cancelUpload(Presentation* presentation);
    // The same by the id alone, for a caller that holds no presentation.
    WebApiRequest* cancelUpload(const QString& presentationId);
    WebApiRequest* finishStreaming(Presentation* presentation);
    WebApiRequest* s3SignSimpleUpload(const QString& presentationId, const QString& fileName, const QString& mimeType,
                                      qint64 contentLength, const QByteArray& contentMd5,
                                      const QByteArray& payloadHash);
    WebApiRequest* s3SignInitiaiteUpload(const QString& presentationId, const QString& fileName,
                                         const QString& mimeType, const QByteArray& completeSha256);
    WebApiRequest* s3SignUploadPart(const QString& presentationId, const QString& fileName, int partNumber,
                                    const QString& uploadId, qint64 contentLength, const QByteArray& contentMd5,
                                    const QByteArray& payloadHash);
    // The completion's Content-Type (completionContentType) is signed with it.
    WebApiRequest* s3SignCompleteUpload(const QString& presentationId, const QString& fileName,
                                        const QString& uploadId, qint64 contentLength, const QByteArray& payloadHash);
    static QByteArray completionContentType() { return QByteArrayLiteral("application/xml"); }
    WebApiRequest* s3SignAbortUpload(const QString& presentationId, const QString& fileName, const QString& uploadId);

private Q_SLOTS:
    void onCheckUpdateFinished(WebApiRequest* request);
    void onLoginRequestFinished(WebApiRequest* request);
    void onExternalLoginFinished(const QJsonObject& reply);
    void onExternalLoginClosed();
    void onNetworkProxyChanged(const QNetworkProxy& proxy);
    void onRequestFinished(WebApiRequest* request);

private:
    QUrl makeUrl(const QString& path, bool https) const;
    QUrl authorizedUrl(const QString& path) const;
    WebApiRequest* post(WebApiRequest::Type type, const QUrl& url, const QJsonObject& body);
    WebApiRequest* postSigning(WebApiRequest::Type type, const char* endpoint, const QJsonObject& body);
    void applyProxy(const QNetworkProxy& proxy);
    void applyLoginResult(bool success, const QJsonObject& reply, const QString& errorText);
    void applyInactivityOverride(WebApiRequest* request) const;

    static WebApi* s_instance;
    bool m_useHttps = true;
    QString m_email;
    QString m_token;
    bool m_loggedIn = false;
    QNetworkAccessManager m_network;
    int m_inactivityOverrideMs = 0;
};
