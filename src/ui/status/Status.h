// A status source: each refresh turns preference counters and the latest signals of the core into
// display texts and a progress value for a status panel. Whoever holds a source by pointer owns it.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

class Status {
public:
    virtual ~Status() = default;

    // Recomputes every text and number.
    virtual void refresh() = 0;
    // The main status line (rich text).
    virtual QString getStatusText() = 0;
    // 0..100, or -1 for a busy bar without a value.
    virtual int getProgress() = 0;
    // The lines under the bar, fitted to a label of that font and pixel width.
    virtual QString getBottomText(const QFont& font, int width) = 0;
    // The whole of what the last getBottomText had to shorten (a folder cut in the middle), for
    // the label's tool tip; empty when nothing was shortened.
    virtual QString getBottomToolTip() { return {}; }
    // The longest texts the status line may show (each that may be the tallest at some width),
    // whose room a panel can keep so that nothing below it moves; none by default.
    virtual QStringList getLongestStatusTexts() { return {}; }
    // The most lines getBottomText may give in the usual course (a link and a line per transfer),
    // whose room a panel can keep so that nothing below it moves when one comes or goes; 0 when
    // the source promises none.
    virtual int getMostBottomLines() { return 0; }
    // Milliseconds until the panel refreshes again.
    virtual int getRefreshInterval() = 0;
    virtual bool isProgressVisible() = 0;
    // Whether to show the panel at all.
    virtual bool isVisible() = 0;
};
