// orbhub: the network's recorder; see hub.h.
#include "hub/hub.h"

int main(int argc, char** argv)
{
    return hub_main(argc, argv);
}
