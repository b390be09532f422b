#include "common/ProcessEnd.h"
#include "entry/Program.h"

int main(int argc, char** argv)
{
    vorlen::EndProcess(vorlen::RunVorlen(argc, argv));
}
