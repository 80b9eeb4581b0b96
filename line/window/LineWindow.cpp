/*
 * Builds the line's main window: a bar with the firmware text and the line-wide buttons, a message
 * label, and a scrolled grid holding one StationPanel per station, four to a row. Each button
 * calls Line and then Refresh. A 200 ms timer also calls Refresh, which redraws the firmware text
 * and every panel, so panels pick up station changes by polling. The line's problems at start are
 * shown in the message label, and firmware actions later replace them with their own results.
 * Closing the window stops every station before the close is accepted.
 */
#include "LineWindow.h"

#include "Line.h"
#include "StationPanel.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <chrono>

using namespace std::chrono_literals;

namespace line {

namespace {

// Often enough for progress to move smoothly, rarely enough to cost little with 16 stations.
constexpr auto RefreshInterval = 200ms;
constexpr int GridColumns = 4;

} // namespace

LineWindow::LineWindow(Line& line, QWidget* parent)
    : QMainWindow(parent), line_(line), firmware_(new QLabel), message_(new QLabel),
      chooseFirmware_(new QPushButton(tr("Firmware..."))),
      confirmFirmware_(new QPushButton(tr("Confirm firmware"))),
      startAll_(new QPushButton(tr("Start all"))), stopAll_(new QPushButton(tr("Stop all"))),
      cancelAll_(new QPushButton(tr("Cancel all")))
{
    setWindowTitle(tr("Orvix-500 Production Line"));
    firmware_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    firmware_->setWordWrap(true);
    message_->setWordWrap(true);

    auto* bar = new QHBoxLayout;
    bar->addWidget(firmware_, 1);
    for (QPushButton* button : {chooseFirmware_, confirmFirmware_, startAll_, stopAll_, cancelAll_})
        bar->addWidget(button);

    auto* grid = new QGridLayout;
    for (int i = 0; i < line_.Count(); ++i) {
        auto* panel = new StationPanel(line_, i);
        // Station i goes to row i / 4, column i % 4: i = 5 lands in row 1, column 1.
        grid->addWidget(panel, i / GridColumns, i % GridColumns);
        panels_.push_back(panel);
    }
    auto* stations = new QWidget;
    stations->setLayout(grid);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setWidget(stations);

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->addLayout(bar);
    layout->addWidget(message_);
    layout->addWidget(scroll, 1);
    setCentralWidget(central);
    // Called once the central widget is set, so sizeHint includes the bar and the message as well
    // as the grid.
    FitToStations(scroll, stations);

    connect(chooseFirmware_, &QPushButton::clicked, this, [this] { ChooseFirmware(); });
    connect(confirmFirmware_, &QPushButton::clicked, this, [this] {
        // An empty result means the changed firmware is accepted.
        const std::string error = line_.ConfirmFirmware();
        ShowMessage(
            QString::fromStdString(error.empty() ? "Firmware confirmed: press Start all" : error));
        Refresh();
    });
    connect(startAll_, &QPushButton::clicked, this, [this] {
        line_.StartAll();
        Refresh();
    });
    connect(stopAll_, &QPushButton::clicked, this, [this] {
        line_.StopAll();
        Refresh();
    });
    connect(cancelAll_, &QPushButton::clicked, this, [this] {
        line_.CancelAll();
        Refresh();
    });

    QStringList problems;
    for (const std::string& problem : line_.Problems())
        problems << QString::fromStdString(problem);
    // With no problems the joined text is empty and ShowMessage hides the label.
    ShowMessage(problems.join("\n"));
    refresh_.setInterval(RefreshInterval);
    connect(&refresh_, &QTimer::timeout, this, [this] { Refresh(); });
    refresh_.start();
    Refresh();
}

LineWindow::~LineWindow() = default;

void LineWindow::FitToStations(QScrollArea* scroll, QWidget* stations)
{
    // A scroll area asks for little room of its own: the window opens showing every station
    // whole, as far as the screen has room for them.
    const int frame = 2 * scroll->frameWidth();
    // For a moment the scroll area demands the whole grid plus its frame on both sides, so the
    // window's sizeHint covers every tile.
    scroll->setMinimumSize(stations->sizeHint() + QSize(frame, frame));
    QSize size = sizeHint();
    // Reset at once, so the window can still be shrunk and the grid scrolled.
    scroll->setMinimumSize(0, 0);
    if (const QScreen* screen = this->screen())
        size = size.boundedTo(screen->availableGeometry().size());
    resize(size);
}

void LineWindow::Refresh()
{
    const LineFirmware& firmware = line_.Firmware();
    QString text = tr("Firmware: ");
    if (firmware.Pinned())
        text += QString::fromStdString(firmware.File().path) + "\nSHA-256 " +
                QString::fromStdString(firmware.Sha256());
    else
        text += tr("none chosen");
    if (firmware.Changed())
        text += tr("\nCHANGED ON DISK: every station stops before its next unit");
    firmware_->setText(text);
    // The confirm button appears only while the firmware has changed on disk.
    confirmFirmware_->setVisible(firmware.Changed());
    for (StationPanel* panel : panels_)
        panel->Refresh();
}

void LineWindow::ChooseFirmware()
{
    const QString path =
        QFileDialog::getOpenFileName(this, tr("The line's firmware"), {},
                                     tr("Firmware (*.out *.s19 *.srec *.hex);;All files (*)"));
    // A cancelled dialog gives an empty path: nothing changes.
    if (path.isEmpty())
        return;
    const std::string error = line_.ChooseFirmware(path.toStdString());
    // An empty error hides the message and clears any earlier text.
    ShowMessage(QString::fromStdString(error));
    Refresh();
}

void LineWindow::ShowMessage(const QString& text)
{
    message_->setText(text);
    // A hidden empty label takes no room above the grid.
    message_->setVisible(!text.isEmpty());
}

void LineWindow::closeEvent(QCloseEvent* event)
{
    // Every transfer running is cancelled and recorded, every port closed, before the
    // window goes.
    refresh_.stop();
    line_.StopAll();
    event->accept();
}

} // namespace line
