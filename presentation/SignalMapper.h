#pragma once

#include <QObject>

// The bridge through which the scenes act on presentations. For now it
// carries the read-only flag that start-up raises when no writable
// presentations folder was found; the actions join it with the list models.
class SignalMapper : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool readOnly READ readOnly WRITE setReadOnly NOTIFY readOnlyChanged)
public:
    explicit SignalMapper(QObject* parent = nullptr);
    ~SignalMapper() override;

    static SignalMapper* instance();

    bool readOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly);

Q_SIGNALS:
    void readOnlyChanged(bool readOnly);

private:
    static SignalMapper* s_instance;
    bool m_readOnly = false;
};
