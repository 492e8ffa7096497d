#include "ui/common/DropFileWidget.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include <algorithm>

DropFileWidget::DropFileWidget(QWidget* parent) : QTableView(parent) {
    setAcceptDrops(true);
    setDragEnabled(false);
    setDragDropMode(QAbstractItemView::DropOnly);
    // Tab leaves the list for the next control of the window, as in any other list; the arrow
    // keys move between the rows.
    setTabKeyNavigation(false);
}

QSize DropFileWidget::sizeHint() const {
    constexpr int kRows = 4;
    QSize hint = QTableView::sizeHint();
    const int rows = kRows * (fontMetrics().lineSpacing() + 4) + 2 * frameWidth();
    hint.setHeight(std::min(hint.height(), rows));
    return hint;
}

void DropFileWidget::dragEnterEvent(QDragEnterEvent* event) { event->accept(); }

void DropFileWidget::dragMoveEvent(QDragMoveEvent* event) {
    event->setDropAction(event->proposedAction());
    event->accept();
}

bool DropFileWidget::handleDrop(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) {
        return true;
    }
    QStringList collected;
    for (const QUrl& url : data->urls()) {
        // A network location or any other non-local URL cannot be scanned: the whole drop is
        // refused, so none of its folders is added.
        if (!url.isLocalFile()) {
            return false;
        }
        const QFileInfo info(url.toLocalFile());
        if (!info.isDir()) {
            continue;  // files and missing folders are ignored
        }
        const QString canonical = info.canonicalFilePath();
        if (canonical.isEmpty()) {
            continue;
        }
        emit itemDropped(canonical);
        collected.append(canonical);
    }
    if (!collected.isEmpty()) {
        emit itemsDropped(collected);
    }
    return true;
}

void DropFileWidget::dropEvent(QDropEvent* event) {
    if (handleDrop(event->mimeData())) {
        event->setDropAction(event->proposedAction());
        event->accept();
    } else {
        event->ignore();
    }
}
