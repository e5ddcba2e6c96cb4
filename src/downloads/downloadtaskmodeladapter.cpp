#include "downloads/downloadtaskmodeladapter.h"

#include "downloads/downloadcollectionmodel.h"

#include <memory>

ItemDC DownloadTaskModelAdapter::itemById(int id) const
{
    return m_model->itemById(id);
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

void DownloadTaskModelAdapter::afterListStored(std::function<void()> action)
{
    // A save under way now may store the list as it was before; the save after it is sure to
    // hold it. So the action waits for the second store, and each of the two is asked for.
    auto stores = std::make_shared<int>(0);
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(m_model, &DownloadCollectionModel::listStored, m_model,
                                   [model = m_model, stores, connection, action] {
                                       if (++*stores == 1) {
                                           model->saveToFileQueued();
                                           return;
                                       }
                                       QObject::disconnect(*connection);
                                       action();
                                   });
    m_model->saveToFileQueued();
}
