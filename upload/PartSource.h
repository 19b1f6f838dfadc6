#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <memory>
#include <optional>

// The bytes of a transfer's device, readable at any offset from any thread
// without moving the device, so that the parts of a multipart upload are
// hashed and sent straight from the file instead of from copies in memory:
//   - a file by a descriptor of its own (pread), which keeps reading the file
//     that was opened even when its name is given to another one;
//   - a buffer by its bytes, shared with it (QByteArray shares, no copy);
//   - any other device by a copy of its bytes, read once.
// The source also tells whether the file was changed on disk since the
// source was made: written to (size, modification or status change time),
// or replaced under its name.
//
// Threads: read() and isUnchanged() from any thread; made on the device's.
class PartSource
{
public:
    // Null when the device cannot be read.
    static std::shared_ptr<PartSource> create(QIODevice* device);
    ~PartSource();
    PartSource(const PartSource&) = delete;
    PartSource& operator=(const PartSource&) = delete;

    qint64 size() const { return m_size; }
    // Up to length bytes from offset; the count read, -1 on a read error.
    qint64 read(qint64 offset, char* data, qint64 length) const;
    // False once the file has been written to or replaced since create().
    bool isUnchanged() const;

    // Which file, of what size, last written when: equal stamps are the same
    // bytes, since every write changes the modification and status change
    // times.
    struct Stamp
    {
        qint64 device = 0, inode = 0, size = 0;
        qint64 modified = 0, changed = 0; // ns
        bool operator==(const Stamp& other) const
        {
            return device == other.device && inode == other.inode && size == other.size
                && modified == other.modified && changed == other.changed;
        }
    };
    static bool stampOf(int descriptor, Stamp* stamp);
    // The stamp of the file when the source was made; nothing for a source
    // that is not a file.
    std::optional<Stamp> stamp() const
    {
        return m_descriptor >= 0 ? std::optional<Stamp>(m_stamp) : std::nullopt;
    }

private:
    PartSource() = default;

    int m_descriptor = -1;
    QString m_path;
    Stamp m_stamp;
    QByteArray m_bytes;
    qint64 m_size = 0;
};

// A read-only window over [offset, offset + length) of a part source: the
// body of one part's PUT. Reading it reads the file (mostly the page cache).
//
// Threads: the thread that uses it (the network layer reads it on the
// thread of the reply's owner).
class PartDevice : public QIODevice
{
    Q_OBJECT
public:
    PartDevice(std::shared_ptr<PartSource> source, qint64 offset, qint64 length, QObject* parent = nullptr);

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_length; }
    const std::shared_ptr<PartSource>& source() const { return m_source; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::shared_ptr<PartSource> m_source;
    qint64 m_offset;
    qint64 m_length;
};
