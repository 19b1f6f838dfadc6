/*
 * Drives one QCamera with a CameraFrameGrabber as its viewfinder and turns each frame the grabber
 * passes on into a SaveCameraFrameRunnable on the save pool, tracked in m_inFlight. A stop tears
 * down the camera and grabber, then waits for the tasks in flight before finishStop() emits
 * stopped(). A grabber timeout starts a reopen: restart() unloads the camera from the event loop,
 * and restart_() runs on the Unloaded status or after retryIntervalMs, retrying while the new
 * camera is unavailable. The flags m_stopping and m_restarting block startCapture(), and a stop
 * asked for during a reopen is handed to restart_().
 */
#include "recording/CameraRecorder.h"

#include "common/Log.h"
#include "common/LogCategories.h"
#include "common/ThreadPools.h"
#include "presentation/Presentation.h"
#include "recording/CameraFrameGrabber.h"
#include "recording/MonotonicClock.h"
#include "recording/SaveCameraFrameRunnable.h"

#include <QMetaEnum>
#include <QThreadPool>
#include <QTimer>

namespace {
// An unknown value gives "?" so the debug line never receives a null key.
const char* nameOf(const char* enumName, int value)
{
    const QMetaObject& meta = QCamera::staticMetaObject;
    const char* key = meta.enumerator(meta.indexOfEnumerator(enumName)).valueToKey(value);
    return key ? key : "?";
}
} // namespace

CameraRecorder::CameraRecorder(QObject* parent)
    : CameraCapture(parent)
{
}

CameraRecorder::~CameraRecorder()
{
    // Camera and grabber are made without a parent, so the recorder deletes them itself.
    delete m_camera;
    delete m_grabber;
}

bool CameraRecorder::isActive() const { return m_camera || m_stopping || m_restarting; }

QCamera* CameraRecorder::openCamera()
{
    auto* camera = new QCamera(m_cameraId.toLocal8Bit());
    connect(camera, &QCamera::stateChanged, this, &CameraRecorder::onCameraStateChanged);
    connect(camera, &QCamera::statusChanged, this, &CameraRecorder::onCameraStatusChanged);
    return camera;
}

bool CameraRecorder::startCapture(const QString& camera, Presentation* presentation)
{
    qCDebug(logCamera) << "CameraRecorder::startCapture" << camera;
    if (m_camera || m_stopping || m_restarting)
        return false;
    m_cameraId = camera;
    m_camera = openCamera();
    m_grabber = new CameraFrameGrabber;
    connect(m_grabber, &CameraFrameGrabber::timeout, this, &CameraRecorder::onCameraTimeout);
    connect(m_grabber, &CameraFrameGrabber::frameAvailable, this, &CameraRecorder::onFrameAvailable);
    m_camera->setViewfinder(m_grabber);
    m_presentation = presentation;
    m_target = CaptureTarget::of(presentation);
    m_frameCounter = 0;
    // A presentation whose start is unknown (-1) makes the capture's own start the zero point for
    // frame times.
    m_clockStartMs = m_target.clockStartMs >= 0 ? m_target.clockStartMs : MonotonicClock::nowMs();
    m_camera->start();
    m_grabber->armWatchdog();
    Q_EMIT activeChanged(isActive());
    return true;
}

void CameraRecorder::onFrameAvailable(QImage previous, QImage current)
{
    // Frames arriving once a stop has begun, or after the presentation is gone, are dropped.
    if (!m_presentation || m_stopping)
        return;
    // Number and time are given here, as the frame arrives: save tasks run
    // in parallel and may start in any order.
    const qint64 sinceStart = qMax<qint64>(0, MonotonicClock::nowMs() - m_clockStartMs);
    auto* task = new SaveCameraFrameRunnable(m_target, quint32(sinceStart), m_frameCounter++, previous, current);
    // Queued, so done is handled on the main thread where m_inFlight is kept.
    connect(task, &SaveCameraFrameRunnable::done, this, &CameraRecorder::onFrameSaved, Qt::QueuedConnection);
    m_inFlight.append(task);
    QThreadPool* pool = ThreadPools::named("saveScreenshotThreadPool");
    (pool ? pool : QThreadPool::globalInstance())->start(task);
}

void CameraRecorder::onFrameSaved(SaveCameraFrameRunnable* task)
{
    // The task has deleted itself by now: the pointer is only compared.
    m_inFlight.removeOne(task);
    // Outside a stop, finished tasks only leave the list; progress is reported only while
    // stopping.
    if (!m_stopping)
        return;
    // With three pending at the stop and one still in flight, this reports (2, 3).
    Q_EMIT pendingFramesSaved(m_pendingTotal - m_inFlight.size(), m_pendingTotal);
    if (m_inFlight.isEmpty())
        finishStop();
}

void CameraRecorder::stopCapture()
{
    qCDebug(logCamera) << "CameraRecorder::stopCapture";
    // Set before the reopen check, so that restart_() sees the stop and finishes it.
    m_stopping = true;
    if (m_restarting)
        return; // restart_() finishes the stop
    if (m_camera) {
        m_camera->unload();
        // Disconnecting first keeps late state and status signals away from the reopen logic.
        m_camera->disconnect(this);
        m_camera->deleteLater();
        m_camera = nullptr;
    }
    if (m_grabber) {
        m_grabber->disconnect(this);
        m_grabber->deleteLater();
        m_grabber = nullptr;
    }
    if (!m_inFlight.isEmpty()) {
        // No new tasks start once m_stopping is set, so this total stays fixed until the last
        // save.
        m_pendingTotal = m_inFlight.size();
        Q_EMIT pendingFramesSaved(0, m_pendingTotal);
        return;
    }
    // Nothing left to save, said as the screen recorder says it, so that the
    // recording's save progress counts the slides as done.
    m_pendingTotal = 0;
    Q_EMIT pendingFramesSaved(0, 0);
    finishStop();
}

void CameraRecorder::finishStop()
{
    m_presentation = nullptr;
    m_target = CaptureTarget();
    m_stopping = false;
    Q_EMIT activeChanged(false);
    Q_EMIT stopped();
}

void CameraRecorder::onCameraTimeout()
{
    qCDebug(logCamera) << "CameraRecorder::onCameraTimeout: no frame for" << CameraFrameGrabber::watchdogMs << "ms";
    restart();
}

void CameraRecorder::restart()
{
    // A timeout during a reopen, or after a stop has dropped the camera, is ignored.
    if (m_restarting || !m_camera)
        return;
    m_restarting = true;
    QTimer::singleShot(0, this, [this] {
        // The camera went away meanwhile: restart_() either finishes a pending stop or opens a new
        // one.
        if (!m_camera) {
            restart_();
            return;
        }
        // A camera that never loaded (a missing one is "unavailable") reports
        // no new status when unloaded: go on at once then.
        const QCamera::Status status = m_camera->status();
        if (status == QCamera::UnloadedStatus || status == QCamera::UnavailableStatus || !m_camera->isAvailable()) {
            restart_();
            return;
        }
        m_camera->unload();
        // Nor may a camera that never reports "unloaded" hold the reopen up.
        QPointer<QCamera> unloading(m_camera);
        // The fallback acts only if the same camera is still current; a restart_() driven by the
        // status signal has already replaced it, so the pointer differs.
        QTimer::singleShot(retryIntervalMs, this, [this, unloading] {
            if (m_restarting && unloading && unloading == m_camera)
                restart_();
        });
    });
}

void CameraRecorder::onCameraStateChanged(QCamera::State state)
{
    qCDebug(logCamera) << "CameraRecorder::onCameraStateChanged" << nameOf("State", state);
}

void CameraRecorder::onCameraStatusChanged(QCamera::Status status)
{
    qCDebug(logCamera) << "CameraRecorder::onCameraStatusChanged" << nameOf("Status", status);
    // Only Unloaded during a reopen moves on; every other status is only logged.
    if (status == QCamera::UnloadedStatus && m_restarting)
        restart_();
}

void CameraRecorder::restart_()
{
    if (m_stopping) {
        // Cleared first, otherwise stopCapture() would return early, taking the reopen to still be
        // running.
        m_restarting = false;
        stopCapture();
        return;
    }
    if (m_camera) {
        m_camera->disconnect(this);
        m_camera->deleteLater();
    }
    m_camera = openCamera();
    m_camera->start();
    // An unavailable camera is discarded and tried again after retryIntervalMs; m_restarting stays
    // set meanwhile, so startCapture() keeps refusing.
    const bool available = m_camera->isAvailable();
    qCDebug(logCamera) << "CameraRecorder::restart_: camera available" << available;
    if (available) {
        m_restarting = false;
        // The same grabber is attached again, so its throttle and previous frame carry over the
        // reopen.
        m_camera->setViewfinder(m_grabber);
        m_grabber->armWatchdog();
        return;
    }
    m_camera->disconnect(this);
    m_camera->deleteLater();
    m_camera = nullptr;
    QTimer::singleShot(retryIntervalMs, this, &CameraRecorder::restart_);
}
