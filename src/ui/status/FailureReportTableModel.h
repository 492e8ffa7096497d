// The files of a failure report, as the troubleshooting dialog's tables show them: column 0 the
// file's name (its whole path as the tool tip), column 1 why it failed. The model holds one
// reference of the report record for its whole life.
#pragma once

#include <QAbstractTableModel>

#include "base/StatusSignals.h"

class FailureReportTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // last: the files of the last upload (scan refusals, then upload failures); otherwise those of
    // earlier uploads. Adds a reference to the record.
    FailureReportTableModel(StatusSignals::FailureReportParameters* report, bool last);
    // Releases the reference.
    ~FailureReportTableModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    // The entry of a row and the label map for its code; null past the end.
    const StatusSignals::FailureReportParameters::Entry* entryAt(int row,
                                                                 const std::map<int, ZynUtf8String>** labels) const;

    StatusSignals::FailureReportParameters* _report;
    bool _last;
};
