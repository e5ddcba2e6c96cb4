#pragma once

#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QObjectList>
#include <QString>

// The container property types of the XML object format: an object's children are held in
// properties of these types (besides plain QObject* and QByteArray). Their metatypes are
// registered under these names at static initialisation.
using QObjectMap = QMap<QString, QObject*>;

namespace utilities {

// The metatype ids of "QObjectList" and "QObjectMap"; 0 until they are registered.
int qObjectListTypeId();
int qObjectMapTypeId();

// Registers both names. Runs at static initialisation; calling it again does nothing.
void registerObjectContainerMetaTypes();

} // namespace utilities
