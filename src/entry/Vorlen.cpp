#include "entry/Program.h"

int main(int argc, char** argv)
{
    return vorlen::RunVorlen(argc, argv);
}
