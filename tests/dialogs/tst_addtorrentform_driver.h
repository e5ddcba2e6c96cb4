#pragma once

// Drives the add-torrent form as a user does: finds it when it opens, clicks check indicators
// where the style draws them, types and presses its buttons.
#include "dialogs/addtorrentform.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QStyleOptionButton>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <deque>
#include <functional>

namespace dravik_test {

inline QTreeView* contentTree(QWidget* form)
{
    return form->findChild<QTreeView*>(QStringLiteral("treeTorrentContent"));
}

// The text of a label or an elided label.
inline QString labelText(QWidget* form, const char* name)
{
    return form->findChild<QWidget*>(QLatin1String(name))->property("text").toString();
}

inline QPushButton* formButton(QWidget* form, QDialogButtonBox::StandardButton which)
{
    return form->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox_2"))->button(which);
}

// The row of a path of names ("top|a|x.bin"), its folders expanded on the way.
inline QModelIndex contentRow(QTreeView* tree, const QString& namePath)
{
    QModelIndex index;
    for (const QString& name : namePath.split(QLatin1Char('|'))) {
        const QAbstractItemModel* model = tree->model();
        QModelIndex found;
        for (int row = 0; row < model->rowCount(index); ++row) {
            if (model->index(row, 0, index).data().toString() == name) {
                found = model->index(row, 0, index);
            }
        }
        if (!found.isValid()) {
            return QModelIndex();
        }
        if (index.isValid()) {
            tree->expand(index);
        }
        index = found;
    }
    return index;
}

inline Qt::CheckState checkState(const QModelIndex& index)
{
    return Qt::CheckState(index.data(Qt::CheckStateRole).toInt());
}

// Clicks a row's check box where the style puts its indicator.
inline void clickCheckIndicator(QTreeView* tree, const QModelIndex& index)
{
    struct OptionOf : QStyledItemDelegate
    {
        using QStyledItemDelegate::initStyleOption;
    } delegate;
    tree->scrollTo(index);
    QStyleOptionViewItem option;
    option.initFrom(tree->viewport());
    option.rect = tree->visualRect(index);
    delegate.initStyleOption(&option, index);
    const QRect indicator =
        tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, indicator.center());
}

inline void clickCheckBox(QCheckBox* box)
{
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect indicator =
        box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
}

inline void typeSavePath(QWidget* form, const QString& path)
{
    auto* edit = form->findChild<QLineEdit*>(QStringLiteral("savePathLineEdit"));
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, path);
}

// Answers modal windows with steps run in order: each step gets the modal window in front and
// returns true when it is done with it. The poll is re-armed before a step runs, so a step whose
// click opens another modal window (a message box) is answered by the next step.
class ModalAnswerer : public QObject
{
public:
    using Step = std::function<bool(QWidget* modal)>;

    ModalAnswerer() { poll(); }

    void then(Step step) { m_steps.push_back(std::move(step)); }
    bool done() const { return m_steps.empty(); }
    int modalsSeen() const { return m_seen; }

private:
    void poll()
    {
        QTimer::singleShot(10, this, [this] { poll(); });
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            return;
        }
        if (modal != m_lastModal) {
            m_lastModal = modal;
            ++m_seen;
        }
        if (!m_steps.empty()) {
            Step step = m_steps.front();
            m_steps.pop_front();
            if (step(modal)) {
                m_refusals = 0;
                return;
            }
            m_steps.push_front(std::move(step));
        }
        // A window no step expects: close it after a while rather than hang the test, which
        // then fails on done() or on what it counted.
        if (++m_refusals > 2000) {
            m_refusals = 0;
            if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                dialog->reject();
            }
        }
    }

    std::deque<Step> m_steps;
    QPointer<QWidget> m_lastModal;
    int m_seen = 0;
    int m_refusals = 0;
};

} // namespace dravik_test
