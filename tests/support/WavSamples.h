#pragma once

#include "recording/WavFileHeader.h"

#include <QFile>
#include <QVector>
#include <QtEndian>

#include <algorithm>
#include <cmath>

// A 16-bit little-endian mono "audio.wav" read back for checking what was
// recorded: its header, its samples, and the tone they carry.
struct WavSamples
{
    WavFileHeader header;
    qint64 fileSize = 0;
    QVector<qint16> samples;

    bool load(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || !header.read(&file))
            return false;
        fileSize = file.size();
        const QByteArray data = file.readAll();
        samples.resize(data.size() / 2);
        for (int i = 0; i < samples.size(); ++i)
            samples[i] = qFromLittleEndian<qint16>(data.constData() + 2 * i);
        return true;
    }

    // Frequency in Hz from the rising zero crossings of samples [from, to).
    double frequency(int from, int to) const
    {
        int first = -1;
        int last = -1;
        int crossings = 0;
        for (int i = qMax(from, 1); i < qMin(to, samples.size()); ++i) {
            if (samples[i - 1] < 0 && samples[i] >= 0) {
                if (first < 0)
                    first = i;
                else
                    ++crossings;
                last = i;
            }
        }
        if (crossings == 0 || header.sampleRate() == 0)
            return 0.0;
        return crossings * double(header.sampleRate()) / (last - first);
    }

    // The median of the frequencies of one-second windows from `from` on: a
    // moment of silence (the feed running dry on a busy machine) spoils one
    // window, not the answer.
    double medianFrequency(int from) const
    {
        QVector<double> values;
        const int window = int(header.sampleRate());
        for (int start = from; window > 0 && start + window <= samples.size(); start += window)
            values << frequency(start, start + window);
        if (values.isEmpty())
            return 0.0;
        std::sort(values.begin(), values.end());
        return values.at(values.size() / 2);
    }

    // Peak of samples [from, to) in dBFS.
    double peakDb(int from, int to) const
    {
        int peak = 0;
        for (int i = from; i < qMin(to, samples.size()); ++i)
            peak = qMax(peak, std::abs(int(samples[i])));
        return 20.0 * std::log10(qMax(peak, 1) / 32767.0);
    }
};
