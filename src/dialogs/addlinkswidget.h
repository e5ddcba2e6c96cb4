#pragma once

#include <QTreeWidget>

// The rows of the add-links dialog: a check box, the link (editable) and its priority.
class AddLinksWidget : public QTreeWidget
{
    Q_OBJECT

public:
    explicit AddLinksWidget(QWidget* parent = nullptr);
    ~AddLinksWidget() override;
};
