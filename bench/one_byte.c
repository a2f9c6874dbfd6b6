/* bench/one_byte.c -- the floor of the door's start-up and memory: a static
 * C program that does the least a door can, one byte to the caller's line
 * (descriptor 3) and the end. Linked statically, so that it pays neither the
 * dynamic loader nor any library it does not call. */
#include <unistd.h>

int main(void) { return write(3, "x", 1) == 1 ? 0 : 1; }
