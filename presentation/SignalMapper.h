#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>

#include <functional>
#include <QUrl>
#include <QVariant>

class LinkOpener;
class Presentation;

// The bridge through which the scenes act on presentations (edit, upload,
// external sources) and through which the rest of the system sends the scenes
// events that have no other owner (progress dialog, login request, stream
// start and failure, list loaded, quit). It also holds two application-wide
// flags: a save dialog is shown, and the recordings cannot be written.
//
// Threads: main thread, except that signals may be emitted from any thread
// (the presentation loader emits presentationsLoaded() from a pool thread;
// receivers on the main thread get it queued) and `readOnly` may be written
// from any thread (the tasks that write slides and audio report through
// reportReadOnly()): a write from another thread is applied on the main
// thread on its next event-loop turn.
class SignalMapper : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool saveDialogVisible READ saveDialogVisible WRITE setSaveDialogVisible NOTIFY saveDialogVisibleChanged)
    Q_PROPERTY(bool readOnly READ readOnly WRITE setReadOnly NOTIFY readOnlyChanged)
public:
    // Platform codes of os(): the scenes choose macOS wording for 0.
    enum Platform { MacOs = 0, Linux = 2 };

    explicit SignalMapper(QObject* parent = nullptr);
    ~SignalMapper() override;

    static SignalMapper* instance();

    bool saveDialogVisible() const { return m_saveDialogVisible; }
    void setSaveDialogVisible(bool visible);
    bool readOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly);
    // Sets the flag of the bridge, if there is one, from any thread: the
    // recordings could (false) or could not (true) be written.
    static void reportReadOnly(bool readOnly);

    Q_INVOKABLE void editPresentation(const QVariant& presentation);
    Q_INVOKABLE void uploadPresentation(const QVariant& presentation);
    Q_INVOKABLE void stopPresentationUpload(const QVariant& presentation);
    // Runs the file chooser (files and folders, several at once) and returns
    // what the user picked, empty when cancelled or when the program set no
    // chooser.
    Q_INVOKABLE QList<QUrl> getOpenFileName();
    // The platform's chooser, set by the program, which sits above this
    // library.
    using FileChooser = std::function<QList<QUrl>()>;
    void setFileChooser(FileChooser chooser) { m_fileChooser = std::move(chooser); }
    // The presentation a variant holds, null when it holds none.
    Q_INVOKABLE Presentation* presentationFromQVariant(const QVariant& presentation) const;
    Q_INVOKABLE int os() const { return Linux; }
    // Opens a link's address with the desktop's application for it; when
    // there is none, the address goes to the clipboard and linkNotOpened()
    // tells the scenes.
    Q_INVOKABLE void openLink(const QString& url);
    Q_INVOKABLE QString version() const;
    Q_INVOKABLE int buildNumber() const;
    Q_INVOKABLE QString buildDate() const;
    // "fail", "youtube", "vimeo", "BAD_LINK", "UNK", "NONE", "audio", "video"
    // or "NAV": what the editor shows for a source.
    Q_INVOKABLE QString externalSourceType(const QString& source) const;
    Q_INVOKABLE bool isValidExternalSource(const QString& source) const;
    // Emits addExternalSource() for each link and file, and for each readable
    // file directly inside a dropped folder.
    Q_INVOKABLE void dropExternalSources(const QList<QUrl>& sources);
    // Holds back the update prompt for an hour.
    Q_INVOKABLE void updateRemindLater();
    // The same, counted from `now`.
    void storeRemindLater(const QDateTime& now);

    static QString remindLaterKey() { return QStringLiteral("update_remind_at"); }

Q_SIGNALS:
    void showProgressDialog(QString text, QVariant presentation);
    void hideProgressDialog();
    void editPresentationSignal(Presentation* presentation);
    void showLogin(Presentation* presentation);
    void streamingStarted();
    void streamingError(QString errorString);
    void presentationsLoaded();
    void aboutToQuit();
    void saveDialogVisibleChanged(bool saveDialogVisible);
    void addExternalSource(QString source);
    void readOnlyChanged(bool readOnly);
    // A link's address has no application here; it is on the clipboard.
    void linkNotOpened(QString url);

private:
    Presentation* requirePresentation(const QVariant& presentation, const char* operation) const;

    static SignalMapper* s_instance;
    bool m_saveDialogVisible = false;
    bool m_readOnly = false;
    FileChooser m_fileChooser;
    LinkOpener* m_linkOpener;
};
