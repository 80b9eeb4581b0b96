# The words of orvix-upload's manual page that differ between Linux and Windows: how a port
# name becomes a device, a device's name, and what stops the command. The page is written in
# roff, so a backslash is doubled and a hyphen escaped.
if(WIN32)
    set(ORVIX_MAN_PORT_DEFAULT "without an entry COMn is the Windows port COMn")
    set(ORVIX_MAN_DEVICE_EXAMPLE "for example COM12 or \\e\\e.\\eCOM12")
    set(ORVIX_MAN_QUIT "Ctrl\\-C, Ctrl\\-Break or the console window closed")
    set(ORVIX_MAN_EXAMPLE_DEVICE "COM5")
else()
    set(ORVIX_MAN_PORT_DEFAULT "without an entry COMn is /dev/ttyS(n\\-1)")
    set(ORVIX_MAN_DEVICE_EXAMPLE "for example a /dev/serial/by\\-path/ name")
    set(ORVIX_MAN_QUIT "SIGINT or SIGTERM")
    set(ORVIX_MAN_EXAMPLE_DEVICE "/dev/ttyUSB0")
endif()
