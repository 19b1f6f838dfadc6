#pragma once

#include <QImage>
#include <QMetaType>
#include <QVector>

#include <memory>

// The pictures of one take, one per display in the platform's order; a null
// image stands for a display that could not be read. Written only by the take
// task that made it, then read-only: shared between the capture and its save
// task, which may outlive the capture at shut-down.
using PictureSet = std::shared_ptr<const QVector<QImage>>;

Q_DECLARE_METATYPE(PictureSet)
