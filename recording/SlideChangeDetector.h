#pragma once

#include <QImage>
#include <QtGlobal>

#include <optional>
#include <vector>

// Tuning of SlideChangeDetector. The defaults are for slides as screens show
// them at 1080p; the reasons for each number are in the detector's design
// note below.
struct SlideChangeSettings
{
    // Side of a grid block in pixels.
    int blockPx = 16;
    // A block differs from the last slide when its mean luminance (0..255)
    // moved by at least this much.
    double differLevels = 4.0;
    // A block moved when its mean luminance left the value it had at its last
    // move by at least this much.
    double motionLevels = 1.0;
    // How long no change may be seen anywhere before a change counts.
    int settleMs = 400;
    // A group of blocks (gaps of clusterGapBlocks allowed) is as large as a
    // slide change when it has minClusterBlocks blocks and spans at least
    // minClusterExtentPx across or down.
    int minClusterBlocks = 10;
    int minClusterExtentPx = 112;
    int clusterGapBlocks = 1;
    // A block that moved in restlessTicks of the last 16 ticks of
    // restlessTickMs is restless and ignored until it calms down.
    int restlessTickMs = 500;
    int restlessTicks = 6;
    // A counted change that spans this share of a monitor across and down
    // replaced the whole slide: its blocks' motion was not restlessness, and
    // their history is cleared.
    double wholeSlideSpan = 0.5;
    // A change's time is the start of its blocks' motion: the stampRank-th
    // earliest of them (or the twentieth part of them, if that is more), so
    // that blocks that were moving already (the pointer and its trail) do
    // not date it back.
    int stampRank = 7;
};

// Finds slide changes in what the monitors show.
//
// Design note. Each frame is reduced to the mean luminance of 16x16 pixel
// blocks, read sparsely: every fourth pixel row of a block and every second
// pixel of those rows, shifted by one pixel from row to row, so that a one
// pixel wide vertical line still moves the mean by several levels. That is an
// eighth of the pixels, and an eighth of the memory a frame occupies: with
// all the rest the detector does, about 0.45 ms for a 1080p frame, some
// 1.3 % of a core per monitor at 30 frames a second (bench/detector_bench),
// where the target is 5 %; a line of text spans several sampled rows and
// always shows.
//
// Screens show exact pixels (no camera noise), so the thresholds are low: a
// block differs from the last slide at 4 levels of 255 (one letter in a block
// moves its mean by 20 or more) and has moved at 1 level, which the first
// frames of a fade already reach.
//
// Three pictures of block means are kept per monitor: the current frame, the
// last slide (the reference) and each block's value at its last move. A
// change is counted when the blocks that differ from the reference form a
// group as large as a slide change, and no frame of any monitor has shown a
// group of that size moving for the settle time (400 ms: longer than the
// pauses inside a transition or a build animation, short beside how long a
// slide is shown). Its time is when its blocks started to move: the start of
// a fade, not its end.
//
// What must not count:
// - The pointer, a text cursor, a clock's digits: their changes are small or
//   compact. A group counts only with at least 10 blocks that span at least
//   112 px (7 blocks) across or down: a pointer covers at most 2x3 blocks, a
//   panel clock's "12:34:56" about 5x2; a new bullet line of text covers
//   several times that. Groups are found with gaps of one block allowed,
//   which joins the words of a line.
// - A video in a corner, a seconds clock, a blinking cursor: blocks that
//   moved in 6 of the last 16 half seconds are restless and left out of both
//   the difference and the motion until they calm down. A slide change moves
//   its blocks in one or two half seconds, a fade of two seconds in five; a
//   video moves in every one, a blinking cursor in nearly every one. A
//   counted change that covers most of a monitor clears its blocks' history,
//   so that slides flipped every second stay slides. A video that plays full
//   screen soon makes every block restless: while it plays, at most the
//   picture it put over the slide counts, once (in the first three seconds
//   it moves too much to settle).
// - Motion alone: a change that goes back to the last slide's picture (a
//   menu opened and closed) leaves no difference and counts for nothing.
// A change hidden by restless blocks (a transition of more than three
// seconds, a video stopped on a new picture) is counted once those blocks
// calm down, if the picture still differs then. Typing counts a change at a
// pause whenever the new text spans 112 px.
//
// Luminance weights are those of BT.601 in integers; the frames are 32-bit
// BGRX or BGRA (QImage::Format_RGB32 or ARGB32, as X11 and PipeWire deliver
// them); other formats are converted first, at a cost.
//
// Sizes are in pixels and fit monitors shown at scale 1; at scale 2 a
// pointer or a clock covers four times the blocks, and a large clock's
// digits may count.
//
// A monitor's first frame after reset() is its reference. A monitor whose
// frame size changes starts over with the new frame, and the change counts
// once it settles: nothing of the old picture can be compared.
//
// Threads: not thread-safe; one thread at a time (ScreenChangeTrigger locks).
class SlideChangeDetector
{
public:
    explicit SlideChangeDetector(const SlideChangeSettings& settings = SlideChangeSettings());

    const SlideChangeSettings& settings() const { return m_settings; }

    // Forgets every picture: the next frame of each monitor is its reference.
    void reset();

    // A frame of monitor `monitor` (0..n-1) taken at `frameMs` on the
    // recording's clock. Returns the time of the first differing frame of a
    // change that has settled with this frame, if any.
    std::optional<qint64> addFrame(int monitor, const QImage& frame, qint64 frameMs);
    // The same without a frame, for when none comes because the screen stands
    // still; call it regularly.
    std::optional<qint64> check(qint64 nowMs);

    // Blocks that count as restless on a monitor now (for tests and figures).
    int restlessBlocks(int monitor) const;

private:
    struct Monitor
    {
        int width = 0;
        int height = 0;
        int columns = 0;
        int rows = 0;
        // Block means in eighths of a luminance level (0..2040).
        std::vector<quint16> current;
        std::vector<quint16> reference;
        std::vector<quint16> anchor; // the value at the block's last move
        std::vector<qint64> lastMovedMs;
        std::vector<qint64> runStartMs; // first move after a still time
        // Bit n: the block moved in the tick n ticks ago.
        std::vector<quint16> ticks;
        // Scratch: a mask of blocks, and the sums of one row of blocks.
        std::vector<quint8> mask;
        std::vector<quint32> sumR, sumG, sumB, samples;
    };

    void sample(const QImage& frame, Monitor& monitor);
    void startOver(Monitor& monitor, const QImage& frame, qint64 frameMs, bool counts);
    void advanceTicks(qint64 nowMs);
    bool isRestless(const Monitor& monitor, int block) const;
    // Whether the blocks set in `mask` hold a group as large as a slide
    // change. Without `groupBlocks` it answers at the first such group;
    // with it, the blocks of every large group are appended there. Marks
    // the blocks it visited in `mask`.
    bool hasLargeGroup(const Monitor& monitor, std::vector<quint8>& mask, std::vector<int>* groupBlocks);
    std::optional<qint64> evaluate(qint64 nowMs);

    SlideChangeSettings m_settings;
    int m_differUnits;
    int m_motionUnits;
    std::vector<Monitor> m_monitors;
    qint64 m_tick;
    qint64 m_lastLargeMotionMs; // the last frame that moved a large group
    qint64 m_lastDecisionMs;
    std::vector<int> m_queue; // scratch for the group search
};
