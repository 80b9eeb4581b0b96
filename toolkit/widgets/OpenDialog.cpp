/*
 * Turns the component's "caption|pattern" filter into Qt name filters and runs a modal QFileDialog
 * for one existing file. The chosen file's absolute path goes back into FileName. A static hook,
 * shared by every instance, can answer Execute instead of the dialog.
 */
#include "OpenDialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>

namespace {

std::function<bool(TOpenDialog&)>& ExecuteHook()
{
    static std::function<bool(TOpenDialog&)> hook;
    return hook;
}

} // namespace

TOpenDialog::TOpenDialog(QObject* Owner) : TComponent(Owner) {}

void TOpenDialog::SetExecuteHook(std::function<bool(TOpenDialog&)> hook)
{
    ExecuteHook() = std::move(hook);
}

QStringList TOpenDialog::QtNameFilters() const
{
    QStringList filters;
    const QStringList parts =
        QString::fromLocal8Bit(Filter.data(), qsizetype(Filter.size())).split(QLatin1Char('|'));
    // Steps through the parts in pairs; a trailing caption with no pattern is ignored. Example:
    // "All (*.*)|*.*" gives caption "All", pattern "*", and so the entry "All (*)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString caption = parts[i].trimmed();
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& pattern : patterns) {
            pattern = pattern.trimmed();
            // "*.*" matches every file where the format comes from; here it would skip
            // names without a dot.
            if (pattern == QLatin1String("*.*"))
                pattern = QStringLiteral("*");
        }
        // Qt takes the patterns from the caption's last parentheses; drop the caption's own
        // copy of them so the entry is not shown twice.
        const qsizetype open = caption.lastIndexOf(QLatin1Char('('));
        // A caption starting with "(" has open at 0 and is kept whole.
        if (open > 0 && caption.endsWith(QLatin1Char(')')))
            caption = caption.left(open).trimmed();
        filters << caption + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                       QLatin1Char(')');
    }
    // An empty or pattern-less filter still offers every file.
    if (filters.isEmpty())
        filters << QStringLiteral("All (*)");
    return filters;
}

bool TOpenDialog::Execute()
{
    if (ExecuteHook())
        return ExecuteHook()(*this);

    // The active window, possibly null, becomes the dialog's parent.
    QWidget* parentWindow = QApplication::activeWindow();
    QFileDialog dialog(parentWindow);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters(QtNameFilters());
    if (!FileName.empty()) {
        const QFileInfo preset(QString::fromLocal8Bit(FileName.data(), qsizetype(FileName.size())));
        dialog.setDirectory(preset.absolutePath());
        dialog.selectFile(preset.fileName());
    }
    // On cancel or with no selection, FileName keeps its preset.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    FileName = QFileInfo(dialog.selectedFiles().constFirst())
                   .absoluteFilePath()
                   .toLocal8Bit()
                   .toStdString();
    return true;
}
