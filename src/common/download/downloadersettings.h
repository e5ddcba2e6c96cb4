#pragma once

namespace download {

// What the owner of a downloader sets for all of its requests. The program uses the defaults;
// tests shorten the waits.
struct DownloaderSettings
{
    // How long a request may go without any data before it fails with a network error (and so
    // frees its place for the retry wait), in ms.
    int idleTimeoutMs = 60000;
};

} // namespace download
