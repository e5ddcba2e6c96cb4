#pragma once

#include "common/utilities/factoryinterface.h"

// The factory of a class whose default construction gives a parentless object.
template <typename T>
class ClassFactory : public FactoryInterface
{
public:
    using FactoryInterface::FactoryInterface;
    QObject* create() const override { return new T(); }
};
