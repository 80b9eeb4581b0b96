/*
 * Gives each main-window test its own temporary current directory, restored and deleted in
 * TearDown, with helpers that write and read its Uploader.ini, build and show the windows, and
 * read back the log file's texts.
 */
#include "WindowFixture.h"

#include "Application.h"
#include "TestApp.h"

#include <QApplication>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace mainwindow {

void WindowTest::SetUp()
{
    testapp::ResetRecorders();
    // The old directory is kept so TearDown can leave the temporary one before deleting it.
    previousDir = fs::current_path();
    char pattern[] = "/tmp/orvix-window-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then holds the created directory's path.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    fs::current_path(dir);
}

void WindowTest::TearDown()
{
    // The windows are destroyed before the directory changes back and is removed.
    form.reset();
    help.reset();
    fs::current_path(previousDir);
    std::error_code ignored;
    // Removal errors go into the error_code instead of throwing.
    fs::remove_all(dir, ignored);
}

void WindowTest::WriteIni(const std::string& text) const
{
    std::ofstream(dir / "Uploader.ini", std::ios::binary) << text;
}

std::string WindowTest::ReadIni() const
{
    std::ifstream in(dir / "Uploader.ini", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WindowTest::CreateWindows()
{
    form = std::make_unique<TForm1>();
    help = std::make_unique<THelpForm>();
}

void WindowTest::ShowAndActivate()
{
    form->show();
    form->activateWindow();
    ASSERT_TRUE(testapp::ProcessUntil(
        [&] { return QApplication::activeWindow() == form.get() && QApplication::focusWidget(); },
        std::chrono::seconds(10)));
}

std::vector<std::string> WindowTest::LogTexts() const
{
    std::ifstream in(dir / "Orvix500Upload.Log", std::ios::binary);
    std::vector<std::string> texts;
    std::string line;
    while (std::getline(in, line)) {
        // Lines written with CR LF keep the CR after getline, so it is dropped here.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Only the text after the first " - " is kept; a line without one is kept whole.
        const std::size_t separator = line.find(" - ");
        texts.push_back(separator == std::string::npos ? line : line.substr(separator + 3));
    }
    return texts;
}

} // namespace mainwindow
