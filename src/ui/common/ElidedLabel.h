// A one-line label for a text of any length (an account name, a folder path): the text is cut in
// the middle with "…" to the width the layout gives (both ends of a name or path tell most), and
// the whole text is then its tool tip. Its length
// never widens the window: the label takes the room left beside the other widgets. Plain text
// only. GUI thread.
#pragma once

#include <QLabel>
#include <QString>

class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // The whole text; the label shows as much of it as fits.
    void setFullText(const QString& text);
    const QString& fullText() const { return _fullText; }
    // Whether the label shows less than the whole text just now.
    bool isElided() const { return text() != _fullText; }

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString _fullText;
};
