// orbconv: archive file to ASCII listing (see orbconv.h).
#include "orbconv.h"

#include <cstdio>
#include <cstring>

namespace {

// The help of --help, for a Linux user: the converter's own usage text, with its
// version line and its table of extensions, stays what a run without arguments prints.
const char HELP_TEXT[] =
    "Usage: orbconv INFILE [OUTFILE [CONFIG]]\n"
    "Turns an archive file written by orb5mon into an ASCII listing for plotting:\n"
    "five header lines, a time line at every set-channel entry and a line of channel\n"
    "and value per sample, with CR LF line ends. Without OUTFILE the listing goes to\n"
    "the current directory, named after INFILE with its extension changed by the\n"
    "table of known satellites (.5tp gives .5at, an unknown extension .at); CONFIG\n"
    "names the configuration in the header instead of the table's. An existing\n"
    "OUTFILE is replaced; the input itself is refused as the output.\n"
    "\n"
    "Options:\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "Any argument that is exactly one of them counts; a file of that name is given\n"
    "as ./--help.\n"
    "\n"
    "Exit status:\n"
    "  0   converted (also when a corrupted record ended the conversion)\n"
    "  1   no argument or more than three, or an illegal entry type\n"
    "  2   the input or the output cannot be opened, or the output is the input\n"
    "  32  write error on the output file\n"
    "\n"
    "Full documentation: the manual page orbconv(1), shown by 'man orbconv'.\n";

}  // namespace

int main(int argc, char** argv)
{
    // --help and --version are answered before anything is opened. Any argument that is
    // exactly one of them counts, the first one found decides; a file of that name is
    // still reached as ./--help.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(HELP_TEXT, stdout);
            return CONV_OK;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("orbconv (orbtools) %s\n", ORB_VERSION);
            return CONV_OK;
        }
    }
    return conv_main(argc, argv);
}
