#pragma once

namespace download {

// The codes of the download list's HTTP error table, which holds their texts and retry waits.
enum ErrorCode
{
    eUnknownError = 0,
    eCantOpenFile = 1,
    eNetworkError = 2,
    eHttpStatusError = 3,
    eInvalidContent = 4,
    eRedirectError = 5,
    eUnknownFileError = 6,
};

// The code's name for the log.
const char* errorCodeName(int code);

} // namespace download
