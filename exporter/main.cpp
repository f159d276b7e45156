// orbexport: archive files as calibrated engineering values; see export.h.
#include "exporter/export.h"

int main(int argc, char** argv)
{
    return exp_main(argc, argv);
}
