#include "common/utilities/assert.h"

#include <QtGlobal>

#include <cstdlib>

namespace utilities {

void assertionFailed(const char* condition, const char* file, int line)
{
    qFatal("ASSERT failure: \"%s\" in file %s, line %d", condition, file, line);
    std::abort(); // qFatal does not return; this keeps the compiler convinced.
}

} // namespace utilities
