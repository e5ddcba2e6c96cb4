/*
 * Stores one process-wide model pointer: setInstance overwrites it without locking, and instance
 * returns the last one set.
 */
#include "downloads/downloadtaskmodel.h"

namespace download {
namespace {

DownloadTaskModel* currentModel = nullptr;

} // namespace

DownloadTaskModel* DownloadTaskModel::instance()
{
    return currentModel;
}

void DownloadTaskModel::setInstance(DownloadTaskModel* model)
{
    currentModel = model;
}

} // namespace download
