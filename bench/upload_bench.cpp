// Uploads one presentation folder through the application's uploader (the
// upload queue, PresentationUpload, S3 single and multipart transfers) to the
// local service and store, and prints the bytes sent and the seconds taken.
// run-upload-bench.sh runs it beside aws and rclone on the same folder and
// store, each under /usr/bin/time -v for peak memory. Like its peers it is a
// command-line program: no GUI platform (with its OpenGL libraries) is loaded,
// so peak memory is the uploader's own.
//
//   upload_bench FOLDER      (the harness's VELLUMCAST_* environment set)

#include "common/Log.h"
#include "presentation/Presentation.h"
#include "upload/UploadManager.h"
#include "webapi/WebApi.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: upload_bench FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    Log log;
    WebApi webApi;
    UploadManager manager;
    Presentation presentation;
    if (!presentation.load(QDir(folder))) {
        std::fprintf(stderr, "not a presentation folder: %s\n", argv[1]);
        return 1;
    }
    qint64 bytes = 0;
    for (QDirIterator it(folder, QDir::Files); it.hasNext();) {
        it.next();
        bytes += it.fileInfo().size();
    }

    QElapsedTimer clock;
    QObject::connect(&webApi, &WebApi::loggedInChanged, &presentation, [&](bool in) {
        if (!in)
            return;
        clock.start();
        presentation.startUpload();
    });
    QObject::connect(&presentation, &Presentation::stateChanged, &app, [&](const QString& state) {
        if (state == QLatin1String("uploaded") || state == QLatin1String("recorded"))
            app.exit(state == QLatin1String("uploaded") ? 0 : 1);
    });
    QObject::connect(&webApi, &WebApi::loginError, &app, [&](const QString& text) {
        std::fprintf(stderr, "login failed: %s\n", qPrintable(text));
        app.exit(1);
    });
    webApi.login(QStringLiteral("demo@vellumcast.test"), QStringLiteral("demo-password"));
    const int code = app.exec();
    const double seconds = clock.isValid() ? clock.elapsed() / 1000.0 : 0.0;
    if (code != 0)
        std::fprintf(stderr, "upload failed: %s\n", qPrintable(presentation.errorString()));
    std::printf("vellumcast bytes=%lld seconds=%.2f MBps=%.1f\n", bytes, seconds,
                seconds > 0 ? bytes / seconds / 1e6 : 0.0);
    manager.stop();
    return code;
}
