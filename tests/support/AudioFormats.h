#pragma once

#include <QAudioFormat>
#include <QByteArray>
#include <QtEndian>

#include <cmath>

// Linear PCM formats and sample blocks for tests of the WAV writer.
inline QAudioFormat pcmFormat(int sampleRate, int channels, int bits, QAudioFormat::SampleType type,
                              QAudioFormat::Endian order = QAudioFormat::LittleEndian)
{
    QAudioFormat format;
    format.setCodec(QStringLiteral("audio/pcm"));
    format.setSampleRate(sampleRate);
    format.setChannelCount(channels);
    format.setSampleSize(bits);
    format.setSampleType(type);
    format.setByteOrder(order);
    return format;
}

// `count` samples of a 440 Hz tone at 22050 Hz with the given peak, 16-bit
// signed little-endian.
inline QByteArray toneBlock16(int peak, int count = 200)
{
    QByteArray bytes(count * 2, 0);
    for (int i = 0; i < count; ++i)
        qToLittleEndian(qint16(std::lround(peak * std::sin(2 * M_PI * 440 * i / 22050.0))), bytes.data() + 2 * i);
    return bytes;
}
