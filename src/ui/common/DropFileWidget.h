// The folder chooser's table, which takes folders dragged from the desktop. Only local folders
// are taken; a URL that is not a local file cancels the drop. GUI thread.
#pragma once

#include <QStringList>
#include <QTableView>

class QMimeData;

class DropFileWidget : public QTableView {
    Q_OBJECT

public:
    explicit DropFileWidget(QWidget* parent = nullptr);

    // Handles dropped data: emits itemDropped per existing folder (canonical path) and, unless a
    // URL that is not a local file ended the handling, itemsDropped with them all. Returns whether
    // the drop is accepted.
    bool handleDrop(const QMimeData* data);

    // A few rows tall rather than a scroll area's default height: the folder chooser's minimum
    // size is its size hint, and on the wizard's music-source page it shares a fixed height with
    // the choices above it. The list still grows into whatever room its layout gives it.
    QSize sizeHint() const override;

signals:
    void itemDropped(QString item);
    void itemsDropped(QStringList items);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
