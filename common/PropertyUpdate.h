#pragma once

#include <QtGlobal>

// Stores a property's new value and emits its change signal, only when the
// value really changed. Returns whether it did.
template<typename Object, typename T>
bool updateProperty(Object* object, T& field, const T& value, void (Object::*changed)(T))
{
    if (field == value)
        return false;
    field = value;
    Q_EMIT(object->*changed)(value);
    return true;
}
