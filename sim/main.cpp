// orvix-sim: plays an Orvix-500 unit in upload mode on a pseudo-terminal or a serial device,
// or writes firmware files for it.
#include "ConsoleOutput.h"
#include "Exception.h"
#include "FirmwareMaker.h"
#include "LineDevice.h"
#include "Options.h"
#include "Unit.h"

#include <fstream>
#include <iostream>

int main(int argc, char** argv)
{
    // The program name is left out of the arguments.
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const auto options = ParseSimOptions(args, error);
    // Option errors exit with status 2; the failures below exit with 1.
    if (!options) {
        std::cerr << "orvix-sim: " << error << "\n(try --help)\n";
        return 2;
    }
    if (options->help)
        return os::WriteAnswer("orvix-sim", SimUsage());
    if (options->version)
        return os::WriteAnswer("orvix-sim", SimVersion());
    // Writing a firmware file is a mode of its own: it opens no line and returns here.
    if (!options->makeFirmware.empty()) {
        std::ofstream out(options->makeFirmware, std::ios::binary | std::ios::trunc);
        const std::string text = MakeFirmwareText(options->firmware);
        out << text;
        out.close();
        // This is checked after close so that a failed open, write or flush all end up in this
        // branch.
        if (!out) {
            std::cerr << "orvix-sim: cannot write " << options->makeFirmware << "\n";
            return 1;
        }
        return 0;
    }
    try {
        LineDevice::InstallStopSignals();
        // With no link name a real device is opened at the given baud rate; otherwise a
        // pseudo-terminal is created for the link.
        std::unique_ptr<LineDevice> line =
            options->link.empty() ? LineDevice::OpenDevice(options->device, options->baud)
                                  : LineDevice::CreatePty(options->link);
        // The unit traces to standard error only in verbose mode.
        Unit unit(*options, *line, options->verbose ? &std::cerr : nullptr);
        return unit.Run();
    } catch (const Exception& e) {
        std::cerr << "orvix-sim: " << e.Message << "\n";
        return 1;
    }
}
