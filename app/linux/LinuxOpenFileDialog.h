#pragma once

#include <QList>
#include <QUrl>

class QWidget;

// The file chooser of the UI bridge: external sources may be files or whole
// folders, several at once.
//
// Design note: Qt's dialogs choose either files or one folder. The
// non-native dialog is used with its views switched to extended selection,
// and "Open" accepts the selection as it stands instead of entering a
// selected folder.
//
// Threads: main thread (a modal dialog).
class LinuxOpenFileDialog
{
public:
    // The chosen files and folders as URLs, in the order they were selected;
    // empty when the user cancels.
    static QList<QUrl> getOpenFileName(QWidget* parent = nullptr, const QString& directory = QString());
};
