// A choice whose text names something the person chose (a folder): the name is cut in the middle
// with "…" to the width the layout gives. Its length never widens the window: the choice asks for
// room for a name of moderate length and makes do with what it gets. The owner gives it a tool
// tip that names the whole (a folder's full path). GUI thread.
#pragma once

#include <QRadioButton>
#include <QString>

class ElidedRadioButton : public QRadioButton {
    Q_OBJECT

public:
    explicit ElidedRadioButton(QWidget* parent = nullptr);

    // The text: `format` with its %1 replaced by `name`, of which as much is shown as fits (taken
    // as it is: an "&" in it is no shortcut). Without a name the format is the whole text. A
    // text set with setText counts as a whole text without a name.
    void setElidedText(const QString& format, const QString& name);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Whether the text shown is the one set by setElidedText (not replaced by setText since).
    bool ours() const { return _set && text() == _shown; }
    // The room for the text just now.
    int room() const;
    // The width of the indicator and its spacing beside the text.
    int indicatorWidth() const;
    // The text with the name cut to fit `room` pixels of text.
    QString textFor(int room) const;
    void elide();

    QString _format;
    QString _name;      // empty: the format is the whole text
    QString _shown;     // the text this choice set last
    bool _set = false;  // whether setElidedText gave the text
};
