#pragma once

#include "downloads/downloadtaskmodel.h"

class DownloadCollectionModel;

// The download list as the HTTP download tasks see it: every call goes to the model.
class DownloadTaskModelAdapter : public download::DownloadTaskModel
{
public:
    explicit DownloadTaskModelAdapter(DownloadCollectionModel* model) : m_model(model) {}

    ItemDC itemById(int id) const override;
    int retryWaitSeconds(int code) const override;

    void on_statusChange(ItemDC item) override;
    void on_speedChange(ItemDC item) override;
    void on_sizeChange(ItemDC item) override;
    void on_sizeCurrDownlChange(ItemDC item) override;
    void on_downloadedFileNameChange(ItemDC item) override;
    void on_ItemDCchange(ItemDC item) override;
    void afterListStored(std::function<void()> action) override;

private:
    DownloadCollectionModel* m_model;
};
