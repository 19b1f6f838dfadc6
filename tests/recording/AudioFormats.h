#pragma once

#include <QAudioFormat>

// Linear PCM formats for tests that build WAV headers and sample blocks.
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
