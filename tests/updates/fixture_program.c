/* A small program for the updater's tests to install and run. The same source is also built as a
   shared library, as an object file, linked for a program interpreter that no system has, and linked to
   the sound library. */
#include <stdio.h>

int main(void)
{
    puts("velacast update fixture");
    return 0;
}
