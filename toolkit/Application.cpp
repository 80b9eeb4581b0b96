/*
 * Holds the one Qt application object and routes every error report and message box through it.
 * Exceptions that escape an event handler, whether wrapped by HandleEvent or reaching Qt's notify,
 * go to ShowException, which uses the installed sink if there is one and otherwise shows a modal
 * box. MessageBox likewise asks the hook first. Application points at the live instance.
 */
#include "Application.h"

#include <QMessageBox>
#include <cstdio>

TApplication* Application = nullptr;

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    Application = this;
}

TApplication::~TApplication()
{
    // Cleared only if it still points at this object, so destroying some other instance leaves it
    // alone.
    if (Application == this)
        Application = nullptr;
}

void TApplication::SetTitle(const AnsiString& title)
{
    // Only the name: a display name would be appended to every window's caption on X11
    // ("Help — ..."), while each window carries its own caption.
    setApplicationName(QString::fromLocal8Bit(title.data(), qsizetype(title.size())));
}

AnsiString TApplication::Title() const
{
    return applicationName().toLocal8Bit().toStdString();
}

void TApplication::ProcessMessages()
{
    processEvents(QEventLoop::AllEvents);
}

void TApplication::ShowException(const std::exception& e)
{
    const AnsiString message = e.what();
    if (exceptionSink_) {
        exceptionSink_(message);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(Title()),
                    QString::fromLocal8Bit(message.data(), qsizetype(message.size())),
                    QMessageBox::Ok);
    box.exec();
}

int TApplication::MessageBox(const AnsiString& text, const AnsiString& caption, int flags)
{
    if (messageBoxHook_)
        return messageBoxHook_(text, caption, flags);
    // Any flags value other than MB_OKCANCEL gives a single OK button.
    const auto buttons =
        flags == MB_OKCANCEL ? (QMessageBox::Ok | QMessageBox::Cancel) : QMessageBox::Ok;
    QMessageBox box(QMessageBox::NoIcon, QString::fromLocal8Bit(caption.c_str()),
                    QString::fromLocal8Bit(text.c_str()), buttons);
    // Every answer except Cancel maps to IDOK.
    return box.exec() == QMessageBox::Cancel ? IDCANCEL : IDOK;
}

void TApplication::HandleEvent(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(e);
    }
    // Reached only after an exception: the event counts as not handled.
    return false;
}

void TApplication::SetExceptionSink(ExceptionSink sink)
{
    exceptionSink_ = std::move(sink);
}

void TApplication::SetMessageBoxHook(MessageBoxHook hook)
{
    messageBoxHook_ = std::move(hook);
}
