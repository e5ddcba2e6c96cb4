#pragma once

// Internal assertions stay active in release builds: a broken invariant ends the program
// with a fatal log entry instead of silently corrupting the download list.
namespace utilities {
[[noreturn]] void assertionFailed(const char* condition, const char* file, int line);
} // namespace utilities

#define DRAVIK_ASSERT(condition)                                                                   \
    ((condition) ? static_cast<void>(0)                                                            \
                 : ::utilities::assertionFailed(#condition, __FILE__, __LINE__))
