/*
 * Implements the bench: a simulator process on a pty link inside a temporary directory that
 * becomes the current one, and the real main window, read back through its status bar, terminal
 * pane and log file. Every wait goes through ProcessUntil, so the window keeps handling its
 * messages while the simulator runs. LogTexts opens the log by a relative name, so it reads
 * whichever directory is current at the time of the call.
 */
#include "UnitBench.h"

#include "Application.h"
#include "Help.h"
#include "OpenDialog.h"
#include "Uploader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

namespace unitbench {

// Checks `done` before the deadline each pass; on timeout it asks `done` once more, so a condition
// met during the last wait still counts as success.
bool ProcessUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        // The dispatcher's wait has no limit of its own: a timer bounds it.
        QTimer wake;
        wake.setSingleShot(true);
        // A fresh 5 ms single-shot timer each pass means a change no message reports, like a file
        // the simulator writes, is noticed within about 5 ms.
        wake.start(5ms);
        Application->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file gives the same empty array as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Example: "a\r\nb\r\n" splits into "a\r", "b\r", ""; replacing index 1 with "X" gives
// "a\r\nX\r\n". Index 2 is the empty tail, which has no CR, so inserting there appends "X\n".
// Out-of-range indexes return the input unchanged.
QByteArray WithLineAt(const QByteArray& bytes, int index, const QByteArray& line, bool insert)
{
    QList<QByteArray> lines = bytes.split('\n');
    if (index < 0 || index >= lines.size())
        return bytes;
    const QByteArray end = lines[index].endsWith('\r') ? "\r" : "";
    if (insert)
        lines.insert(index, line + end);
    else
        lines[index] = line + end;
    return lines.join('\n');
}

// Each failure sets error_ and returns early, so the current directory changes only after the
// simulator and its link are both up.
SimulatedUnit::SimulatedUnit(const QString& simPath, const QStringList& options)
    : simPath_(simPath), previousDir_(QDir::currentPath())
{
    if (!dir_.isValid()) {
        error_ = "no temporary directory";
        return;
    }
    sim_.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&sim_, &QProcess::readyRead, [this] { trace_ += sim_.readAll(); });
    sim_.start(simPath_, QStringList{"--link", Link(), "--report", Path("report.json")} + options);
    if (!sim_.waitForStarted(10000)) {
        error_ = "the simulator did not start: " + sim_.errorString();
        return;
    }
    // Also stops waiting when the simulator exits, so a crash fails at once instead of after 10 s;
    // hence the existence check again below.
    const bool linked = ProcessUntil(
        [this] { return QFileInfo::exists(Link()) || sim_.state() == QProcess::NotRunning; }, 10s);
    if (!linked || !QFileInfo::exists(Link())) {
        error_ = "the simulator published no link: " + Trace();
        return;
    }
    // Path() is absolute, so this works before the directory becomes current.
    WriteFile("Uploader.ini",
              "[SystemSection]\r\n[Ports]\r\nCOM2=" + Link().toLocal8Bit() + "\r\n");
    QDir::setCurrent(dir_.path());
}

SimulatedUnit::~SimulatedUnit()
{
    // Restores the directory first, then asks the simulator to stop and kills it after 5 s.
    QDir::setCurrent(previousDir_);
    if (sim_.state() != QProcess::NotRunning) {
        sim_.terminate();
        if (!sim_.waitForFinished(5000)) {
            sim_.kill();
            sim_.waitForFinished(5000);
        }
    }
}

QString SimulatedUnit::MakeFirmware(const QString& name, int size, const QStringList& extra)
{
    const QString path = Path(name);
    QProcess maker;
    maker.setProcessChannelMode(QProcess::MergedChannels);
    maker.start(simPath_,
                QStringList{"--make-firmware", path, "--size", QString::number(size)} + extra);
    // Success needs a finished process, exit code zero and the file on disk; otherwise error_ is
    // overwritten with the maker's output.
    if (!maker.waitForFinished(20000) || maker.exitCode() != 0 || !QFileInfo::exists(path)) {
        error_ = "no firmware made: " + QString::fromLocal8Bit(maker.readAll());
        return {};
    }
    return path;
}

QString SimulatedUnit::WriteFile(const QString& name, const QByteArray& bytes)
{
    QFile file(Path(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return {};
    return file.fileName();
}

QJsonArray SimulatedUnit::Units() const
{
    QFile file(dir_.filePath("report.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Reread on every call; a missing or unparsable report gives an empty array.
    return QJsonDocument::fromJson(file.readAll()).object().value("units").toArray();
}

bool SimulatedUnit::WaitForUnits(int count, std::chrono::milliseconds timeout)
{
    return ProcessUntil([&] { return Units().size() >= count; }, timeout);
}

QString SimulatedUnit::Trace()
{
    trace_ += sim_.readAll();
    return QString::fromLocal8Bit(trace_);
}

Uploader::Uploader()
{
    form_ = std::make_unique<TForm1>();
    help_ = std::make_unique<THelpForm>();
    QObject::connect(form_->StatusBar1, &QStatusBar::messageChanged,
                     [this](const QString& text) { statusHistory_.push_back(text); });
    form_->show();
    form_->activateWindow();
    // The result is not checked: after 5 s the window is used active or not.
    ProcessUntil([this] { return form_->isActiveWindow(); }, 5s);
}

Uploader::~Uploader()
{
    form_->close();
    form_.reset();
    help_.reset();
}

AnsiString Uploader::Status() const
{
    return form_->StatusBar1->currentMessage().toLocal8Bit().toStdString();
}

QString Uploader::Terminal() const
{
    return form_->Memo1->toPlainText();
}

QStringList Uploader::LogTexts() const
{
    QFile file("Orvix500Upload.Log");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList texts;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // "dd-mm-yyyy hh:nn:ss - text", CR LF on disk.
        const int dash = line.indexOf(" - ");
        if (dash >= 0)
            texts.push_back(
                QString::fromLocal8Bit(line.mid(dash + 3)).chopped(line.endsWith('\r') ? 1 : 0));
    }
    return texts;
}

QString Uploader::HelpText() const
{
    return help_->HelpMemo->toPlainText();
}

void Uploader::Click(QWidget* control)
{
    QTest::mouseClick(control, Qt::LeftButton);
}

void Uploader::SelectFile(const QString& path, const std::function<void()>& duringTransfer,
                          std::chrono::milliseconds watchInterval)
{
    // The hook answers only the dialog opened by this click and is cleared right after, so later
    // dialogs are not answered automatically.
    TOpenDialog::SetExecuteHook([path](TOpenDialog& dialog) {
        dialog.FileName = path.toLocal8Bit().toStdString();
        return true;
    });
    // The timer lives only in this call, so `duringTransfer` runs only while the transfer is
    // waited for.
    QTimer watch;
    if (duringTransfer) {
        QObject::connect(&watch, &QTimer::timeout, duringTransfer);
        watch.start(watchInterval);
    }
    Click(form_->bBrowse);
    TOpenDialog::SetExecuteHook({});
    // The click starts the transfer; the engine sends the file while the window handles its
    // messages.
    ProcessUntil([this] { return !form_->Transferring(); }, 300s);
    watch.stop();
}

bool Uploader::WaitForStatus(const QString& text, std::chrono::milliseconds timeout)
{
    // Matches the exact current text; a status shown and replaced between two checks is missed,
    // which StatusHistory does not miss.
    return ProcessUntil([&] { return QString::fromStdString(Status()) == text; }, timeout);
}

} // namespace unitbench
