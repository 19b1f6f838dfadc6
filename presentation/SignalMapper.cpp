#include "SignalMapper.h"

SignalMapper* SignalMapper::s_instance = nullptr;

SignalMapper::SignalMapper(QObject* parent) : QObject(parent) { s_instance = this; }

SignalMapper::~SignalMapper()
{
    if (s_instance == this)
        s_instance = nullptr;
}

SignalMapper* SignalMapper::instance() { return s_instance; }

void SignalMapper::setReadOnly(bool readOnly)
{
    if (readOnly == m_readOnly)
        return;
    m_readOnly = readOnly;
    Q_EMIT readOnlyChanged(readOnly);
}
