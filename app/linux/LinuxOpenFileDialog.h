#pragma once

#include <QFileDialog>
#include <QList>
#include <QUrl>

// The file chooser of the editor's external sources: files and folders, several
// at once. Qt's stock dialog picks either files or one folder, so this is the
// non-native dialog with one change: confirming a selection that holds
// folders takes them as chosen instead of opening them (a double click
// still opens a folder).
//
// Threads: main thread only (a modal dialog).
class LinuxOpenFileDialog : public QFileDialog
{
    Q_OBJECT
public:
    explicit LinuxOpenFileDialog(QWidget* parent = nullptr);

    // Runs the dialog modally; the chosen files and folders as local-file
    // URLs in the dialog's order, empty when cancelled.
    static QList<QUrl> getOpenFileName();

    QList<QUrl> chosenUrls() const { return m_chosen; }

public Q_SLOTS:
    void accept() override;

private:
    QList<QUrl> m_chosen;
};
