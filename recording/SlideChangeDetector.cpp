#include "recording/SlideChangeDetector.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {
constexpr qint64 kNever = std::numeric_limits<qint64>::min();
// Block means are kept in eighths of a luminance level.
constexpr int kUnitsPerLevel = 8;
// The reference value of a block that no longer has one (its monitor
// changed size): farther from every mean than any threshold.
constexpr quint16 kNoReference = 0xffff;
// Sampled pixel rows of a block: 1, 5, 9, 13, ...
constexpr int kRowOffset = 1;
constexpr int kRowStep = 4;
// Ticks remembered per block: the bits of a quint16.
constexpr int kTickHistory = 16;
// Frames of more monitors than this are not taken (a wrong index must not
// grow the tables without bound).
constexpr int kMaxMonitors = 100;

qint64 floorDiv(qint64 a, qint64 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
} // namespace

SlideChangeDetector::SlideChangeDetector(const SlideChangeSettings& settings) : m_settings(settings)
{
    // The per-row sums of a block are packed in 16 bits: at most 256 samples.
    m_settings.blockPx = qBound(4, m_settings.blockPx, 256);
    m_settings.settleMs = qMax(0, m_settings.settleMs);
    m_settings.minClusterBlocks = qMax(1, m_settings.minClusterBlocks);
    m_settings.clusterGapBlocks = qBound(0, m_settings.clusterGapBlocks, 4);
    m_settings.restlessTickMs = qMax(1, m_settings.restlessTickMs);
    m_settings.restlessTicks = qBound(1, m_settings.restlessTicks, kTickHistory + 1);
    m_settings.stampRank = qMax(1, m_settings.stampRank);
    m_differUnits = qMax(1, qRound(m_settings.differLevels * kUnitsPerLevel));
    m_motionUnits = qMax(1, qRound(m_settings.motionLevels * kUnitsPerLevel));
    reset();
}

void SlideChangeDetector::reset()
{
    m_monitors.clear();
    m_tick = kNever;
    m_lastLargeMotionMs = kNever;
    m_lastDecisionMs = kNever;
}

int SlideChangeDetector::restlessBlocks(int monitor) const
{
    if (monitor < 0 || monitor >= int(m_monitors.size()))
        return 0;
    const Monitor& m = m_monitors[size_t(monitor)];
    int count = 0;
    for (int block = 0; block < int(m.ticks.size()); ++block)
        count += isRestless(m, block) ? 1 : 0;
    return count;
}

void SlideChangeDetector::sample(const QImage& input, Monitor& m)
{
    QImage converted;
    const QImage* frame = &input;
    switch (input.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        break;
    default:
        converted = input.convertToFormat(QImage::Format_RGB32);
        frame = &converted;
        break;
    }
    const int blockPx = m_settings.blockPx;
    for (int row = 0; row < m.rows; ++row) {
        const int top = row * blockPx;
        const int bottom = std::min(top + blockPx, m.height);
        std::fill(m.sumR.begin(), m.sumR.end(), 0u);
        std::fill(m.sumG.begin(), m.sumG.end(), 0u);
        std::fill(m.sumB.begin(), m.sumB.end(), 0u);
        std::fill(m.samples.begin(), m.samples.end(), 0u);
        int sampledRow = 0;
        for (int y = std::min(top + kRowOffset, bottom - 1); y < bottom; y += kRowStep, ++sampledRow) {
            const auto* line = reinterpret_cast<const quint32*>(frame->constScanLine(y));
            // Every second pixel, starting one pixel further on every other
            // sampled row: every pixel column is read in some row.
            const int shift = sampledRow & 1;
            for (int column = 0; column < m.columns; ++column) {
                const int left = column * blockPx;
                const int right = std::min(left + blockPx, m.width);
                // Red and blue side by side in 16-bit lanes, as the pixel
                // holds them: at most 128 samples of 255 per lane.
                quint32 redBlue = 0;
                quint32 green = 0;
                quint32 count = 0;
                for (int x = left + shift; x < right; x += 2) {
                    const quint32 pixel = line[x];
                    redBlue += pixel & 0x00ff00ffu;
                    green += (pixel >> 8) & 0xffu;
                    ++count;
                }
                m.sumR[size_t(column)] += redBlue >> 16;
                m.sumB[size_t(column)] += redBlue & 0xffffu;
                m.sumG[size_t(column)] += green;
                m.samples[size_t(column)] += count;
            }
        }
        quint16* out = m.current.data() + size_t(row) * size_t(m.columns);
        for (int column = 0; column < m.columns; ++column) {
            const quint32 count = qMax(1u, m.samples[size_t(column)]);
            // BT.601 weights in 1/256, mean over the samples, in eighths.
            const quint64 weighted = 77ull * m.sumR[size_t(column)] + 150ull * m.sumG[size_t(column)]
                + 29ull * m.sumB[size_t(column)];
            out[column] = quint16(weighted * kUnitsPerLevel / (256ull * count));
        }
    }
}

void SlideChangeDetector::startOver(Monitor& m, const QImage& frame, qint64 frameMs, bool counts)
{
    const int blockPx = m_settings.blockPx;
    m.width = frame.width();
    m.height = frame.height();
    m.columns = (m.width + blockPx - 1) / blockPx;
    m.rows = (m.height + blockPx - 1) / blockPx;
    const size_t blocks = size_t(m.columns) * size_t(m.rows);
    m.current.assign(blocks, 0);
    for (std::vector<quint32>* sums : {&m.sumR, &m.sumG, &m.sumB, &m.samples})
        sums->assign(size_t(m.columns), 0u);
    sample(frame, m);
    m.anchor = m.current;
    m.mask.assign(blocks, 0);
    if (counts) {
        // Everything on this monitor is new: it differs and has just moved.
        m.reference.assign(blocks, kNoReference);
        m.lastMovedMs.assign(blocks, frameMs);
        m.runStartMs.assign(blocks, frameMs);
        m.ticks.assign(blocks, 1);
        m_lastLargeMotionMs = std::max(m_lastLargeMotionMs, frameMs);
    } else {
        m.reference = m.current;
        m.lastMovedMs.assign(blocks, kNever);
        m.runStartMs.assign(blocks, kNever);
        m.ticks.assign(blocks, 0);
    }
}

void SlideChangeDetector::advanceTicks(qint64 nowMs)
{
    const qint64 tick = floorDiv(nowMs, m_settings.restlessTickMs);
    if (m_tick != kNever && tick <= m_tick)
        return;
    if (m_tick != kNever) {
        const qint64 shift = tick - m_tick;
        for (Monitor& m : m_monitors) {
            for (quint16& bits : m.ticks)
                bits = shift >= kTickHistory ? 0 : quint16(bits << shift);
        }
    }
    m_tick = tick;
}

bool SlideChangeDetector::isRestless(const Monitor& m, int block) const
{
    return int(qPopulationCount(m.ticks[size_t(block)])) >= m_settings.restlessTicks;
}

std::optional<qint64> SlideChangeDetector::addFrame(int monitor, const QImage& frame, qint64 frameMs)
{
    if (monitor < 0 || monitor >= kMaxMonitors || frame.isNull())
        return std::nullopt;
    if (monitor >= int(m_monitors.size()))
        m_monitors.resize(size_t(monitor) + 1);
    advanceTicks(frameMs);
    Monitor& m = m_monitors[size_t(monitor)];
    if (m.columns == 0) {
        startOver(m, frame, frameMs, false);
        return evaluate(frameMs);
    }
    if (frame.width() != m.width || frame.height() != m.height) {
        startOver(m, frame, frameMs, true);
        return evaluate(frameMs);
    }

    sample(frame, m);
    int moved = 0;
    const int blocks = int(m.current.size());
    for (int block = 0; block < blocks; ++block) {
        m.mask[size_t(block)] = 0;
        const int value = m.current[size_t(block)];
        if (std::abs(value - int(m.anchor[size_t(block)])) < m_motionUnits)
            continue;
        m.anchor[size_t(block)] = quint16(value);
        qint64& lastMovedMs = m.lastMovedMs[size_t(block)];
        // A move after a still time starts a new run; the moves of one
        // transition, however slow, belong to one.
        if (lastMovedMs == kNever || frameMs - lastMovedMs >= m_settings.settleMs)
            m.runStartMs[size_t(block)] = frameMs;
        lastMovedMs = std::max(lastMovedMs, frameMs);
        m.ticks[size_t(block)] |= 1;
        if (!isRestless(m, block)) {
            m.mask[size_t(block)] = 1;
            ++moved;
        }
    }
    if (moved >= m_settings.minClusterBlocks && hasLargeGroup(m, m.mask, nullptr))
        m_lastLargeMotionMs = std::max(m_lastLargeMotionMs, frameMs);
    return evaluate(frameMs);
}

std::optional<qint64> SlideChangeDetector::check(qint64 nowMs)
{
    return evaluate(nowMs);
}

std::optional<qint64> SlideChangeDetector::evaluate(qint64 nowMs)
{
    advanceTicks(nowMs);
    if (m_lastLargeMotionMs != kNever && nowMs - m_lastLargeMotionMs < m_settings.settleMs)
        return std::nullopt;

    std::vector<int> changed;
    std::vector<qint64> startsMs;
    std::vector<std::pair<Monitor*, std::vector<int>>> wholeSlides;
    for (Monitor& m : m_monitors) {
        const int blocks = int(m.current.size());
        int differing = 0;
        for (int block = 0; block < blocks; ++block) {
            const bool differs = !isRestless(m, block)
                && std::abs(int(m.current[size_t(block)]) - int(m.reference[size_t(block)])) >= m_differUnits;
            m.mask[size_t(block)] = differs ? 1 : 0;
            differing += differs ? 1 : 0;
        }
        if (differing < m_settings.minClusterBlocks)
            continue;
        changed.clear();
        if (!hasLargeGroup(m, m.mask, &changed))
            continue;
        int minColumn = m.columns, maxColumn = -1, minRow = m.rows, maxRow = -1;
        for (int block : changed) {
            const qint64 startMs = m.runStartMs[size_t(block)];
            startsMs.push_back(startMs == kNever ? nowMs : startMs);
            minColumn = std::min(minColumn, block % m.columns);
            maxColumn = std::max(maxColumn, block % m.columns);
            minRow = std::min(minRow, block / m.columns);
            maxRow = std::max(maxRow, block / m.columns);
        }
        if (maxColumn - minColumn + 1 >= m_settings.wholeSlideSpan * m.columns
            && maxRow - minRow + 1 >= m_settings.wholeSlideSpan * m.rows)
            wholeSlides.push_back({&m, changed});
    }
    if (startsMs.empty())
        return std::nullopt;
    // Slides flipped every second must not make each other restless.
    for (const auto& [m, blocks] : wholeSlides) {
        for (int block : blocks)
            m->ticks[size_t(block)] = 0;
    }

    // A pointer that moved over the new slide just before it came has runs
    // that began earlier: it covers a few blocks, its trail a few dozen,
    // never a twentieth of a slide change's blocks.
    const size_t rank = std::min(startsMs.size(), std::max(size_t(m_settings.stampRank), startsMs.size() / 20)) - 1;
    std::nth_element(startsMs.begin(), startsMs.begin() + qint64(rank), startsMs.end());
    qint64 stampMs = std::min(startsMs[rank], nowMs);
    // What the monitors showed at the last change is that slide's picture:
    // nothing of this one began before it.
    if (m_lastDecisionMs != kNever)
        stampMs = std::max(stampMs, m_lastDecisionMs);
    for (Monitor& m : m_monitors)
        m.reference = m.current;
    m_lastDecisionMs = nowMs;
    return stampMs;
}

bool SlideChangeDetector::hasLargeGroup(const Monitor& m, std::vector<quint8>& mask, std::vector<int>* groupBlocks)
{
    const int reach = m_settings.clusterGapBlocks + 1;
    const int blockPx = m_settings.blockPx;
    bool found = false;
    const int blocks = int(mask.size());
    for (int first = 0; first < blocks; ++first) {
        if (mask[size_t(first)] != 1)
            continue;
        // Breadth-first over marked blocks within `reach` of each other;
        // 2 marks a block as taken into a group.
        m_queue.clear();
        m_queue.push_back(first);
        mask[size_t(first)] = 2;
        const size_t groupBegin = groupBlocks ? groupBlocks->size() : 0;
        int minColumn = m.columns, maxColumn = -1, minRow = m.rows, maxRow = -1;
        for (size_t next = 0; next < m_queue.size(); ++next) {
            const int block = m_queue[next];
            const int column = block % m.columns;
            const int row = block / m.columns;
            minColumn = std::min(minColumn, column);
            maxColumn = std::max(maxColumn, column);
            minRow = std::min(minRow, row);
            maxRow = std::max(maxRow, row);
            if (groupBlocks)
                groupBlocks->push_back(block);
            for (int r = std::max(0, row - reach); r <= std::min(m.rows - 1, row + reach); ++r) {
                for (int c = std::max(0, column - reach); c <= std::min(m.columns - 1, column + reach); ++c) {
                    const int neighbour = r * m.columns + c;
                    if (mask[size_t(neighbour)] == 1) {
                        mask[size_t(neighbour)] = 2;
                        m_queue.push_back(neighbour);
                    }
                }
            }
        }
        const int extentPx = std::max(maxColumn - minColumn + 1, maxRow - minRow + 1) * blockPx;
        const bool large = int(m_queue.size()) >= m_settings.minClusterBlocks && extentPx >= m_settings.minClusterExtentPx;
        if (large) {
            if (!groupBlocks)
                return true;
            found = true;
        } else if (groupBlocks) {
            groupBlocks->resize(groupBegin);
        }
    }
    return found;
}
