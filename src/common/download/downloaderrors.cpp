/*
 * Turns a download error code into a fixed English description; the strings are literals, so
 * callers never free them.
 */
#include "common/download/downloaderrors.h"

namespace download {

const char* errorCodeName(int code)
{
    switch (code) {
    case eUnknownError:
        return "Unknown error";
    case eCantOpenFile:
        return "Can't open file for writing";
    case eNetworkError:
        return "Downloader network error";
    case eHttpStatusError:
        return "HTTP status > 400";
    case eInvalidContent:
        return "Invalid content";
    case eRedirectError:
        return "Endless redirect loop";
    case eUnknownFileError:
        return "Unknown file error";
    // Any unlisted code gets this text, never a null pointer.
    default:
        return "no description";
    }
}

} // namespace download
