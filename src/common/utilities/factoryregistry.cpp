/*
 * Keeps the factories in one vector sorted by class name, so registration inserts at the sorted
 * place and lookup is a binary search.
 */
#include "common/utilities/factoryregistry.h"

#include <algorithm>

namespace {

bool nameLess(const std::unique_ptr<FactoryInterface>& factory, const QString& name)
{
    return factory->className() < name;
}

} // namespace

std::vector<std::unique_ptr<FactoryInterface>>& factoryRegistry()
{
    // A function-local static is built on its first call, so factories registered during the
    // static initialisation of other files find it ready.
    static std::vector<std::unique_ptr<FactoryInterface>> registry;
    return registry;
}

void registerFactory(std::unique_ptr<FactoryInterface> factory)
{
    auto& registry = factoryRegistry();
    const auto position =
        std::lower_bound(registry.begin(), registry.end(), factory->className(), nameLess);
    registry.insert(position, std::move(factory));
}

QObject* createObjectByClassName(const QString& className)
{
    const auto& registry = factoryRegistry();
    const auto position = std::lower_bound(registry.begin(), registry.end(), className, nameLess);
    // lower_bound gives the first name not less than the one asked for, so equality is still
    // checked: asking for "B" among "A" and "C" lands on "C" and returns null.
    if (position != registry.end() && (*position)->className() == className) {
        return (*position)->create();
    }
    return nullptr;
}
