/*
 * Registers the QObjectList and QObjectMap metatypes before main and keeps their ids in file-local
 * globals, which the two accessors return; any read before registration gives 0.
 */
#include "common/utilities/objectcontainers.h"

#include <QCoreApplication>

namespace utilities {

namespace {

int g_qObjectListTypeId = 0;
int g_qObjectMapTypeId = 0;

} // namespace

int qObjectListTypeId()
{
    return g_qObjectListTypeId;
}

int qObjectMapTypeId()
{
    return g_qObjectMapTypeId;
}

void registerObjectContainerMetaTypes()
{
    g_qObjectListTypeId = qRegisterMetaType<QObjectList>("QObjectList");
    g_qObjectMapTypeId = qRegisterMetaType<QObjectMap>("QObjectMap");
}

namespace {

Q_CONSTRUCTOR_FUNCTION(registerObjectContainerMetaTypes)

} // namespace

} // namespace utilities
