// A text/ file reaching up to output/: the include is not found.
#include "output/textoutputservice.h"

int layerProbeUpward()
{
    return 0;
}
