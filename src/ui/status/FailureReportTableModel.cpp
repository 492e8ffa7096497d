/*
 * Shows a reference-counted failure report as a two-column Qt table. With last set, the rows are
 * the scan failures followed by the last upload's failures; otherwise they are the earlier
 * failures. entryAt maps a row to its entry and chooses the label map for its code: error-reason
 * labels for scan rows, upload-status labels for the rest. data then shows the file name with its
 * full path as the tool tip, and the code's label.
 */
#include "ui/status/FailureReportTableModel.h"

#include <algorithm>
#include <climits>

namespace {

// Converts exactly length() bytes of UTF-8 rather than stopping at a terminator.
QString Text(const ZynUtf8String& text) { return QString::fromUtf8(text.c_str(), text.length()); }

}  // namespace

FailureReportTableModel::FailureReportTableModel(StatusSignals::FailureReportParameters* report, bool last)
    : _report(report), _last(last) {
    // The reference taken here is released only in the destructor, so the record stays alive as
    // long as the model.
    StatusSignals::FailureReportParameters::AddReference(_report);
}

FailureReportTableModel::~FailureReportTableModel() { StatusSignals::FailureReportParameters::Release(_report); }

int FailureReportTableModel::rowCount(const QModelIndex& parent) const {
    // A flat table: no index has children.
    if (parent.isValid() || _report == nullptr) {
        return 0;
    }
    const size_t rows =
        _last ? _report->scanFailures.size() + _report->lastFailures.size() : _report->previousFailures.size();
    // Qt counts rows as int, so a larger total is reported as INT_MAX.
    return static_cast<int>(std::min<size_t>(rows, INT_MAX));
}

int FailureReportTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

const StatusSignals::FailureReportParameters::Entry* FailureReportTableModel::entryAt(
    int row, const std::map<int, ZynUtf8String>** labels) const {
    if (_report == nullptr || row < 0) {
        return nullptr;
    }
    size_t index = static_cast<size_t>(row);
    if (_last) {
        if (index < _report->scanFailures.size()) {
            *labels = &_report->errorReasonLabels;
            return &_report->scanFailures[index];
        }
        // Example: with 3 scan failures and 2 last failures, row 4 gives index 1, lastFailures[1]
        // with upload-status labels; row 5 gives index 2, past the end, so null.
        index -= _report->scanFailures.size();
        *labels = &_report->uploadStatusLabels;
        return index < _report->lastFailures.size() ? &_report->lastFailures[index] : nullptr;
    }
    *labels = &_report->uploadStatusLabels;
    return index < _report->previousFailures.size() ? &_report->previousFailures[index] : nullptr;
}

QVariant FailureReportTableModel::data(const QModelIndex& index, int role) const {
    const std::map<int, ZynUtf8String>* labels = nullptr;
    const StatusSignals::FailureReportParameters::Entry* entry =
        index.isValid() ? entryAt(index.row(), &labels) : nullptr;
    if (entry == nullptr) {
        return QVariant();
    }
    if (index.column() == 0) {
        const QString path = Text(entry->path);
        if (role == Qt::DisplayRole) {
            // With no '/', lastIndexOf returns -1, so the whole path is shown; "a/b/song.mp3"
            // shows "song.mp3".
            return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        }
        if (role == Qt::ToolTipRole) {
            return path;
        }
    } else if (index.column() == 1 && role == Qt::DisplayRole) {
        const auto label = labels->find(entry->code);
        // A code with no label leaves the cell empty.
        if (label != labels->end()) {
            return Text(label->second);
        }
    }
    return QVariant();
}

QVariant FailureReportTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only the column headings have text; rows get none.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QVariant();
    }
    if (section == 0) {
        //: Column heading of the failed files' names in the troubleshooting dialog
        return tr("Name");
    }
    if (section == 1) {
        //: Column heading of why each file failed in the troubleshooting dialog
        return tr("Status");
    }
    return QVariant();
}
