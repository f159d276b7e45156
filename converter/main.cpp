// orbconv: archive file to ASCII listing (see orbconv.h).
#include "orbconv.h"

int main(int argc, char** argv)
{
    return conv_main(argc, argv);
}
