#pragma once

#include "common/utilities/factoryinterface.h"

#include <QString>

#include <memory>
#include <vector>

class QObject;

// The class registry the XML object reader creates objects through: factories sorted by class
// name (case-sensitive), owned by the registry until process exit. The program registers only
// "TreeItem", at static initialisation (treeitem.cpp).
std::vector<std::unique_ptr<FactoryInterface>>& factoryRegistry();

// Inserts before the first entry whose name is not less than the new one, so a later
// registration under an existing name takes precedence.
void registerFactory(std::unique_ptr<FactoryInterface> factory);

// A new parentless object of the named class, or null for a name nobody registered.
QObject* createObjectByClassName(const QString& className);
