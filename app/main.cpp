#include "app.h"

int main(int argc, char** argv)
{
    return kralopak::run_command_line(argc, argv);
}
