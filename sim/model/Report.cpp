/*
 * Turns the cycle reports into an indented JSON document with Qt and writes it to a file.
 * ReportJson builds one object per cycle under "units", leaves out an empty reason and writes a
 * missing bytes_after_xoff as null. WriteReport goes through QSaveFile, so the new text replaces
 * the file only when the whole write is committed.
 */
#include "Report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QString>

std::string ReportJson(const std::vector<CycleReport>& cycles)
{
    QJsonArray units;
    for (const CycleReport& c : cycles) {
        QJsonObject o;
        o["result"] = QString::fromStdString(c.result);
        if (!c.reason.empty())
            o["reason"] = QString::fromStdString(c.reason);
        // Counters are cast to qint64, the integer type QJsonValue takes.
        o["lines"] = static_cast<qint64>(c.lines);
        o["bytes"] = static_cast<qint64>(c.bytes);
        o["records"] = static_cast<qint64>(c.records);
        o["max_fill"] = static_cast<qint64>(c.maxFill);
        o["xoff_sent"] = static_cast<qint64>(c.xoffSent);
        o["overrun_bytes"] = static_cast<qint64>(c.overrunBytes);
        // Without a value, the key is written as null rather than left out.
        o["bytes_after_xoff"] = c.bytesAfterXoff
                                    ? QJsonValue(static_cast<qint64>(*c.bytesAfterXoff))
                                    : QJsonValue(QJsonValue::Null);
        o["duration_s"] = c.durationS;
        o["download_s"] = c.downloadS;
        units.append(o);
    }
    QJsonObject root;
    root["units"] = units;
    return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}

bool WriteReport(const std::string& path, const std::vector<CycleReport>& cycles,
                 std::string& error)
{
    // QSaveFile writes to a temporary file and only replaces `path` when commit() succeeds.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) {
        // The error names the path so the caller can pass it on unchanged.
        error = path + ": " + file.errorString().toStdString();
        return false;
    }
    const std::string text = ReportJson(cycles);
    file.write(text.data(), static_cast<qint64>(text.size()));
    // commit() also fails when an earlier write went wrong, leaving the old file in place.
    if (!file.commit()) {
        error = path + ": " + file.errorString().toStdString();
        return false;
    }
    return true;
}
