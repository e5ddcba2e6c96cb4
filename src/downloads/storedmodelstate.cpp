/*
 * Holds a read root item and session text until the model adopts them; deleting it deletes a root
 * still held, so takeRootItem() must transfer ownership first.
 */
#include "downloads/storedmodelstate.h"

#include "downloads/treeitem.h"

StoredModelState::~StoredModelState()
{
    delete m_rootItem;
}

QObject* StoredModelState::rootItem() const
{
    return m_rootItem;
}

void StoredModelState::setRootItem(QObject* root)
{
    if (!root || root == m_rootItem) {
        return;
    }
    auto* item = qobject_cast<TreeItem*>(root);
    if (!item) {
        delete root;
        return;
    }
    delete m_rootItem;
    m_rootItem = item;
}

TreeItem* StoredModelState::takeRootItem()
{
    TreeItem* root = m_rootItem;
    m_rootItem = nullptr;
    return root;
}
