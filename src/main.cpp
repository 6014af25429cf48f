// vesper: with no arguments, the dictation application; with a subcommand,
// command-line access to its cores.
#include "app/commandline.h"

int main(int argc, char **argv)
{
    return vesper::runMain(argc, argv);
}
