/*
 * Turns the program's arguments into a LineCommandLine, reading them left to right. The first
 * --help, -h or --version reached ends the scan with its text in out, openWindow false and status
 * 0. --folder and --stations each take the next argument as their value, and a later one overrides
 * an earlier one. Any other word, a missing value or a bad count gives a refusal with status 2.
 * With no arguments the defaults stand: the window opens, the folder is "." and the station count
 * is left unset.
 */
#include "LineCommandLine.h"

#include "LineSettings.h"
#include "Version.h"

#include <charconv>

namespace line {

namespace {

// Shared by the help text and every refusal, so both print the same usage line.
const char* const Usage = "Usage: orvix-line [--folder DIR] [--stations N] | --help | --version\n";

std::string HelpText()
{
    std::string text = Usage;
    text.append("\nOrvix-500 Production Line ").append(kOrvixVersion).append(R"(: programs
Orvix-500 units at up to 16 stations at once from one window, each station over
its own serial adapter, all with the line's one firmware.

The line keeps its files in its folder (the current one unless --folder says
otherwise): OrvixLine.ini (the stations, their sockets and line speeds, the
firmware), the unit record Orvix500Units.csv and the log Orvix500Line.Log.

      --folder DIR   the line's folder
      --stations N   the number of stations, 1 to 16 (saved in OrvixLine.ini)
  -h, --help         print this help and exit
      --version      print the version and exit

Exit status: 0 when the window has closed, 2 for a bad command line.
See orvix-line(1).
)");
    return text;
}

// openWindow false with status 2 tells the caller to print err and exit instead of opening a
// window.
LineCommandLine Refuse(const std::string& why)
{
    LineCommandLine answer;
    answer.openWindow = false;
    answer.exitStatus = 2;
    answer.err = "orvix-line: " + why + "\n" + Usage;
    return answer;
}

} // namespace

LineCommandLine ParseLineCommandLine(const std::vector<std::string>& args)
{
    LineCommandLine answer;
    // An error reached first wins: "--bogus --help" is refused, while "--help --bogus" prints the
    // help.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            answer.openWindow = false;
            answer.out = HelpText();
            return answer;
        }
        if (arg == "--version") {
            answer.openWindow = false;
            answer.out = std::string("orvix-line ") + kOrvixVersion + "\n";
            return answer;
        }
        if (arg != "--folder" && arg != "--stations") {
            // A lone "-" or a word without a leading '-' is a stray argument: "x" gives "takes no
            // arguments: x", and "-x" gives "unknown option: -x".
            const bool option = arg.size() > 1 && arg[0] == '-';
            return Refuse((option ? "unknown option: " : "takes no arguments: ") + arg);
        }
        // Checked before ++i, so a trailing "--folder" is refused rather than read past the end.
        if (i + 1 >= args.size())
            return Refuse(arg + " needs a value");
        // Taken as it stands, even when it starts with '-': "--folder --help" sets the folder to
        // "--help".
        const std::string& value = args[++i];
        if (arg == "--folder") {
            answer.folder = value;
            continue;
        }
        int n = 0;
        // from_chars must consume the whole value and accepts no '+' or leading blanks: "8"
        // passes, while "8x", " 8", "+8" and a number too large for int are refused.
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (ec != std::errc() || end != value.data() + value.size() || n < MinStations ||
            n > MaxStations)
            return Refuse("--stations wants a number of 1 to 16, not " + value);
        answer.stations = n;
    }
    return answer;
}

} // namespace line
