// The status bar: its one text, shown whole on hover when the bar cuts it; the unit's verdicts
// and the failures that stop a cycle in colour, the last verdict kept on the Upload page.
#include "UnitRecord.h"
#include "Uploader.h"

#include <QLabel>
#include <QStatusBar>

namespace {

// What the status bar's text needs beyond its width before the bar cuts it (its frame and
// the size grip's side).
constexpr int StatusBarTextMargin = 8;

enum class StatusKind
{
    Plain,
    Pass,
    Fail,
};

// The unit's verdicts and the failures that stop a cycle stand out; everything else is plain.
StatusKind KindOfStatus(std::string_view text)
{
    if (const auto outcome = upload::OutcomeOfStatus(text))
        return *outcome == upload::UnitOutcome::CrcOk ? StatusKind::Pass : StatusKind::Fail;
    for (const std::string_view failure :
         {"Upload Failed!!!", "File check failed:", "Read Error:", "Send Error:"})
        if (text.starts_with(failure))
            return StatusKind::Fail;
    return StatusKind::Plain;
}

QString StatusStyle(StatusKind kind)
{
    switch (kind) {
    case StatusKind::Pass:
        return "color: #006400; font-weight: bold;";
    case StatusKind::Fail:
        return "color: #b00000; font-weight: bold;";
    case StatusKind::Plain:
        break;
    }
    return {};
}

// "CRC Bad" for "CRC Bad!!!  Waiting for Connection...": a cycle's final word, short enough
// for the Upload page's line; empty for any other text.
std::string VerdictName(std::string_view text)
{
    return upload::OutcomeOfStatus(text) ? std::string(text.substr(0, text.find("!!!")))
                                         : std::string();
}

} // namespace

void TForm1::SetStatus(const AnsiString& text)
{
    const QString shown = QString::fromLocal8Bit(text.data(), qsizetype(text.size()));
    StatusBar1->showMessage(shown);
    // A text the bar cuts is there whole on hover.
    const int room = StatusBar1->width() - StatusBarTextMargin;
    // Measured only when it might not fit: the line count changes many times a second.
    const QFontMetrics metrics = StatusBar1->fontMetrics();
    const bool cut = qsizetype(metrics.maxWidth()) * shown.size() > room &&
                     metrics.horizontalAdvance(shown) > room;
    if (const QString tip = cut ? shown : QString(); StatusBar1->toolTip() != tip)
        StatusBar1->setToolTip(tip);
    // A verdict stands apart by its colour, and stays on the Upload page until the next one.
    const StatusKind kind = KindOfStatus(text);
    // A failure the bar cuts, other than a verdict, is also shown whole in the pane: the
    // operator needs all of "File check failed: line 66: …" to act on it.
    if (cut && kind == StatusKind::Fail && VerdictName(text).empty())
        ShowNotice(text);
    // A style sheet set anew polishes the bar again: only a change of kind sets it.
    if (const QString style = StatusStyle(kind); StatusBar1->styleSheet() != style)
        StatusBar1->setStyleSheet(style);
    if (const std::string verdict = VerdictName(text); !verdict.empty()) {
        LastVerdict->setText(QString::fromStdString("Last unit: " + verdict));
        LastVerdict->setStyleSheet(StatusStyle(kind));
    }
}

AnsiString TForm1::StatusText() const
{
    return StatusBar1->currentMessage().toLocal8Bit().toStdString();
}
