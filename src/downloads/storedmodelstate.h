#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class TreeItem;

// What "modelState.xml" holds, in the shape of the model's own two properties, so a stored list
// can be read completely before the model adopts any of it.
class StoredModelState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject* rootItem READ rootItem WRITE setRootItem)
    Q_PROPERTY(QString torrentSessionState READ torrentSessionState WRITE setTorrentSessionState)

public:
    StoredModelState() = default;
    ~StoredModelState() override;

    QObject* rootItem() const;
    // Takes a TreeItem as the root (deleting the previous one); anything else is deleted.
    void setRootItem(QObject* root);
    // Hands the root over to the caller.
    TreeItem* takeRootItem();

    QString torrentSessionState() const { return m_torrentSessionState; }
    void setTorrentSessionState(const QString& state) { m_torrentSessionState = state; }

private:
    TreeItem* m_rootItem = nullptr;
    QString m_torrentSessionState;
};
