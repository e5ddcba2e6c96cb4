#include "downloads/downloadtaskmodeladapter.h"

#include "downloads/downloadcollectionmodel.h"

ItemDC DownloadTaskModelAdapter::itemById(int id) const
{
    return m_model->itemById(id);
}

TreeItem* DownloadTaskModelAdapter::findItem(int id)
{
    return m_model->findItemById(id);
}

int DownloadTaskModelAdapter::retryWaitSeconds(int code) const
{
    return DownloadCollectionModel::errorRetryWait(code);
}

void DownloadTaskModelAdapter::on_statusChange(ItemDC item)
{
    m_model->on_statusChange(item);
}

void DownloadTaskModelAdapter::on_speedChange(ItemDC item)
{
    m_model->on_speedChange(item);
}

void DownloadTaskModelAdapter::on_sizeChange(ItemDC item)
{
    m_model->on_sizeChange(item);
}

void DownloadTaskModelAdapter::on_sizeCurrDownlChange(ItemDC item)
{
    m_model->on_sizeCurrDownlChange(item);
}

void DownloadTaskModelAdapter::on_downloadedFileNameChange(ItemDC item)
{
    m_model->on_downloadedFileNameChange(item);
}

void DownloadTaskModelAdapter::on_ItemDCchange(ItemDC item)
{
    m_model->on_ItemDCchange(item);
}
